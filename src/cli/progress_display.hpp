#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/console.hpp"
#include "support/progress.hpp"

namespace brimhold::cli {

using Clock = std::chrono::steady_clock;

// Shows the progress of one running operation. On a terminal: one line redrawn in place with
// the stage text, a bar, bytes done and total, speed and remaining time, erased with an escape
// sequence where the terminal understands one and overwritten with blanks otherwise. Elsewhere: one
// plain line each time the stage text changes.
class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* out, platform::StandardOutputTerminal terminal);

  // Takes the newest update; `now` is when it was received.
  void update(const ProgressUpdate& progress, Clock::time_point now);
  // Says once that a pause was asked for.
  void pausing();
  // Draws what changed since the last drawing (on a terminal; elsewhere lines go out at once).
  void draw();
  // Ends the in-place line, if one is drawn, so that later output starts on a line of its own.
  void finish();

 private:
  // Bytes per second, measured over at least SPEED_SAMPLE_SECONDS of one stage.
  void sample_speed(const ProgressUpdate& progress, Clock::time_point now);
  std::string terminal_line(std::size_t width) const;

  std::FILE* out_;
  platform::StandardOutputTerminal terminal_;
  std::optional<ProgressUpdate> progress_;
  std::optional<std::pair<Clock::time_point, std::uint64_t>> speed_sample_;
  std::optional<double> speed_;
  bool pausing_ = false;
  bool changed_ = false;
  bool line_open_ = false;
  // Columns of the line drawn last, blanked out by the next one where sequences are not
  // understood.
  std::size_t drawn_columns_ = 0;
};

}  // namespace brimhold::cli
