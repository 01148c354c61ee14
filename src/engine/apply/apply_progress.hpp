#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/apply/checkpoint.hpp"
#include "engine/apply/entry_builder.hpp"
#include "engine/apply/output_flusher.hpp"
#include "engine/apply/package_applier.hpp"
#include "engine/format/package_format.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// What an apply has finished, recorded in the checkpoint folder now and then. Entries may be
// finished in any order (large files are built aside, on threads of their own); a record calls
// finished only the entries before the first one still unfinished (a later file finished already
// is kept on resume once its size and digest are confirmed), and a record inside a file is made
// only while every entry before that file is finished. Every method may be called from any
// thread.
class ApplyProgress {
 public:
  using Log = std::function<void(const std::string&)>;

  ApplyProgress(const PackageIndex& index, const platform::Folder& staging, OutputFlusher& flusher,
                const ApplyOptions& options, Log log)
      : index_(index),
        staging_(staging),
        flusher_(flusher),
        options_(options),
        log_(log),
        finished_(index.entries.size(), false) {}

  // The record the run starts from.
  void start_from(const Checkpoint& checkpoint);
  // Entry `i` is written in full. Records progress now and then.
  Status finished(std::uint32_t i);
  // A frame of entry `i` (not its last) is written, and the file's bytes so far hash to
  // `written.hash`.
  Status frame_written(std::uint32_t i, FrameWritten& written);
  // Records the end once every entry is finished and the output flushed, unless the last record
  // says so already.
  Status record_end();

 private:
  // Guarded by state_mutex_.
  std::uint32_t files_between_records() const;
  // Records entries [0, first unfinished) finished, if that is more than the last record says.
  Status record_finished();
  // With record_mutex_ held: flushes what the record calls finished, writes it and logs `line`.
  Status write_record(const Checkpoint& next, const std::string& line);

  const PackageIndex& index_;
  const platform::Folder& staging_;
  OutputFlusher& flusher_;
  const ApplyOptions& options_;
  Log log_;

  // One record at a time; guards checkpoint_.
  std::mutex record_mutex_;
  Checkpoint checkpoint_;

  std::mutex state_mutex_;
  // Guarded by state_mutex_.
  std::vector<bool> finished_;
  std::uint32_t first_unfinished_ = 0;
  std::uint32_t recorded_done_ = 0;
  std::uint64_t recorded_partial_bytes_ = 0;  // of entry recorded_done_
  std::uint32_t files_since_record_ = 0;
  std::uint64_t bytes_since_record_ = 0;
};

}  // namespace brimhold::engine
