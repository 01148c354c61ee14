#pragma once

#include <cstdint>
#include <span>

#include "release/release.hpp"
#include "support/progress.hpp"

namespace brimhold {

// Verification's progress: after each file, the sizes of the files verified so far out of
// the sizes of all listed files.
class VerifyProgress {
 public:
  VerifyProgress(std::span<const FileEntry> files, const ProgressSink* sink) : sink_(sink) {
    for (const FileEntry& file : files) {
      total_ += file.bytes;
    }
  }

  void file_verified(const FileEntry& file) {
    done_ += file.bytes;
    if (sink_ != nullptr) {
      sink_->report(ProgressStage::Verifying, done_, total_, "Verifying game files");
    }
  }

 private:
  const ProgressSink* sink_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace brimhold
