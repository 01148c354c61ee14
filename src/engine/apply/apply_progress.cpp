/*
 * Decides when an apply's progress is saved, and saves it as a checkpoint. Threads report finished
 * files and written frames; a record names the unbroken run of finished entries from the start,
 * plus possibly some frames of the next one. record_mutex_ guards checkpoint_ and is held through
 * the disk work, while state_mutex_ guards the counters and is held briefly. Where both are
 * needed, record_mutex_ is taken first.
 */
#include "engine/apply/apply_progress.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brimhold::engine {

void ApplyProgress::start_from(const Checkpoint& checkpoint) {
  const std::lock_guard record(record_mutex_);
  const std::lock_guard state(state_mutex_);
  checkpoint_ = checkpoint;
  // These copies let finished() compare against the last record under state_mutex_ alone, without
  // waiting for a record being written.
  recorded_done_ = checkpoint.done_entries;
  recorded_partial_bytes_ = checkpoint.partial_frames > 0 ? checkpoint.partial_bytes : 0;
}

// Reads recorded_done_, so the caller holds state_mutex_. With limits of 100 and 1000, the
// interval is 100 at the start, 300 after 600 recorded files and 1000 from 2000 on.
std::uint32_t ApplyProgress::files_between_records() const {
  return std::max(options_.checkpoint_every_files,
                  std::min(options_.checkpoint_most_files, recorded_done_ / 2));
}

Status ApplyProgress::finished(std::uint32_t i) {
  {
    const std::lock_guard state(state_mutex_);
    flusher_.finished(i);
    finished_[i] = true;
    // Files may finish out of order: with 0, 1 and 3 finished this stops at 2, and finishing 2
    // moves it to 4.
    while (first_unfinished_ < finished_.size() && finished_[first_unfinished_]) {
      ++first_unfinished_;
    }
    ++files_since_record_;
    // What a record inside this file already holds is not counted again.
    bytes_since_record_ +=
        index_.entries[i].size - (recorded_done_ == i ? recorded_partial_bytes_ : 0);
    // Files finished beyond a gap cannot be recorded yet; their counts remain until the next
    // record.
    if (first_unfinished_ <= recorded_done_) {
      return {};
    }
    if (files_since_record_ < files_between_records() &&
        bytes_since_record_ < options_.checkpoint_every_bytes) {
      return {};
    }
  }
  // Called after state_mutex_ is released, because record_finished takes both mutexes itself.
  return record_finished();
}

Status ApplyProgress::record_finished() {
  const std::lock_guard record(record_mutex_);
  std::uint32_t done = 0;
  {
    const std::lock_guard state(state_mutex_);
    // Read only once record_mutex_ is held, so a thread that waited for another's record sees the
    // newest position.
    done = first_unfinished_;
  }
  if (done <= checkpoint_.done_entries) {
    return {};  // another thread's record says as much
  }
  Checkpoint next = checkpoint_;
  next.done_entries = done;
  next.partial_frames = 0;
  next.partial_bytes = 0;
  next.partial_sha256 = {};
  return write_record(next,
                      fmt::format("Checkpoint: {} of {} files done", done, index_.entries.size()));
}

// The caller holds record_mutex_. A failed flush or write returns before checkpoint_ and the
// counters change, so they still describe the previous record.
Status ApplyProgress::write_record(const Checkpoint& next, const std::string& line) {
  // Everything the record calls finished is on the disk before it.
  if (auto flushed = flusher_.flush_finished(); !flushed) {
    return flushed;
  }
  if (auto written = write_checkpoint(staging_, next); !written) {
    return written;
  }
  checkpoint_ = next;
  {
    const std::lock_guard state(state_mutex_);
    recorded_done_ = next.done_entries;
    recorded_partial_bytes_ = next.partial_bytes;
    files_since_record_ = 0;
    bytes_since_record_ = 0;
  }
  log_(line);
  return {};
}

// No file or byte threshold applies here: each frame that passes the check below is recorded.
Status ApplyProgress::frame_written(std::uint32_t i, FrameWritten& written) {
  const std::lock_guard record(record_mutex_);
  {
    const std::lock_guard state(state_mutex_);
    // Inside a file only while every entry before it is finished, and never inside one an
    // earlier record already calls finished (a resumed run making it again).
    if (first_unfinished_ != i || i < checkpoint_.done_entries) {
      return {};
    }
  }
  Checkpoint next = checkpoint_;
  next.done_entries = i;
  // Frames are numbered from 0 and this field is a count, so finishing frame 4 stores 5.
  next.partial_frames = written.frame + 1;
  next.partial_bytes = written.end;
  next.partial_sha256 = written.hash.finish();
  return write_record(next,
                      fmt::format("Checkpoint: {} frame {} of {} done", index_.entries[i].path,
                                  written.frame + 1, index_.entries[i].frame_count));
}

Status ApplyProgress::record_end() {
  {
    // The lock ends with this block, since record_finished takes the same mutex again.
    const std::lock_guard record(record_mutex_);
    if (checkpoint_.done_entries == index_.entries.size() && checkpoint_.partial_frames == 0) {
      return {};
    }
  }
  return record_finished();
}

}  // namespace brimhold::engine
