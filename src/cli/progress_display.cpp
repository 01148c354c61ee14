/*
 * Keeps the newest progress update and turns it into console output. update() and pausing() record
 * state and set changed_, and draw() renders that state, so several updates between two draws cost
 * one redraw. When the output is not a terminal, those two print their lines themselves and draw()
 * does nothing. finish() comes last, because it draws what is still pending before it ends the
 * line.
 */
#include "cli/progress_display.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/size_text.hpp"

namespace brimhold::cli {
namespace {

// Speed is measured over at least this long, as the window does.
constexpr double SPEED_SAMPLE_SECONDS = 0.4;
constexpr std::size_t DEFAULT_WIDTH = 80;
constexpr std::size_t BAR_WIDTH = 24;

// Asked again for each drawing, so a resized terminal is respected from the next line on.
std::size_t terminal_width() {
  return platform::standard_output_width().value_or(DEFAULT_WIDTH);
}

// Counts the bytes that do not continue a UTF-8 character (10xxxxxx), so a two-byte letter counts
// as one column.
std::size_t columns_of(const std::string& text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string bar(std::uint64_t done, std::uint64_t total) {
  // An unknown total gives an empty bar. The cap at 1 keeps BAR_WIDTH - filled from wrapping below
  // zero; 50 of 200 gives 6 filled and 18 empty places.
  const double fraction =
      total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  const auto filled = static_cast<std::size_t>(fraction * BAR_WIDTH);
  return "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '-') + "]";
}

// Cuts `text` to `width` display columns, taking multi-byte characters whole.
std::string fit(const std::string& text, std::size_t width) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {
      // Checked only at a character's first byte, so the last character that fits keeps its
      // continuation bytes.
      if (columns == width) {
        return text.substr(0, i);
      }
      ++columns;
    }
  }
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, platform::StandardOutputTerminal terminal)
    : out_(out), terminal_(terminal) {}

void ProgressDisplay::update(const ProgressUpdate& progress, Clock::time_point now) {
  const bool new_stage =
      !progress_ || progress_->stage != progress.stage || progress_->text != progress.text;
  if (new_stage) {
    speed_sample_.reset();
    speed_.reset();
    if (!terminal_.is_terminal) {
      fmt::print(out_, "{}\n", progress.text);
      std::fflush(out_);
    }
  }
  sample_speed(progress, now);
  progress_ = progress;
  changed_ = true;
}

void ProgressDisplay::sample_speed(const ProgressUpdate& progress, Clock::time_point now) {
  // Falling counts start a new sample, which also keeps the unsigned subtraction below from
  // wrapping.
  if (!speed_sample_ || progress.done < speed_sample_->second) {
    speed_sample_ = {now, progress.done};
    speed_.reset();
    return;
  }
  const double elapsed =
      std::max(0.0, std::chrono::duration<double>(now - speed_sample_->first).count());
  // Earlier updates leave the sample and the last speed alone; 2,000,000 bytes in 0.5 s give
  // 4,000,000 per second.
  if (elapsed >= SPEED_SAMPLE_SECONDS) {
    speed_ = static_cast<double>(progress.done - speed_sample_->second) / elapsed;
    speed_sample_ = {now, progress.done};
  }
}

void ProgressDisplay::pausing() {
  if (pausing_) {
    return;
  }
  pausing_ = true;
  changed_ = true;
  if (!terminal_.is_terminal) {
    fmt::print(out_, "Pausing download...\n");
    std::fflush(out_);
  }
}

// Needs progress_ to be set, which draw() checks first.
std::string ProgressDisplay::terminal_line(std::size_t width) const {
  std::string line = pausing_ ? "Pausing download..." : progress_->text;
  if (progress_->total != 0) {
    line += fmt::format("  {} {} / {}", bar(progress_->done, progress_->total),
                        size_text(progress_->done), size_text(progress_->total));
    if (speed_ && *speed_ >= 1.0) {
      const std::uint64_t left =
          progress_->total > progress_->done ? progress_->total - progress_->done : 0;
      line += fmt::format("  {}/s  {}", size_text(static_cast<std::uint64_t>(*speed_)),
                          remaining_text(left, speed_));
    }
  }
  // The last column stays free: a full row could wrap, and the carriage return would then reach
  // only the second row.
  return fit(line, width > 1 ? width - 1 : width);
}

void ProgressDisplay::draw() {
  if (!terminal_.is_terminal || !changed_ || !progress_) {
    return;
  }
  changed_ = false;
  const std::string line = terminal_line(terminal_width());
  // After a line of 60 columns, one of 45 is followed by 15 blanks where escape sequences are not
  // understood.
  const std::size_t columns = columns_of(line);
  if (terminal_.escape_sequences) {
    // Back to the line's start and clear it, so a shorter line leaves nothing behind.
    fmt::print(out_, "\r\033[2K{}", line);
  } else {
    // Back to the line's start; blanks cover what a longer line before left.
    fmt::print(out_, "\r{}{}", line,
               std::string(drawn_columns_ - std::min(drawn_columns_, columns), ' '));
  }
  drawn_columns_ = columns;
  std::fflush(out_);
  line_open_ = true;
}

void ProgressDisplay::finish() {
  draw();
  if (line_open_) {
    fmt::print(out_, "\n");
    std::fflush(out_);
    line_open_ = false;
    drawn_columns_ = 0;
  }
}

}  // namespace brimhold::cli
