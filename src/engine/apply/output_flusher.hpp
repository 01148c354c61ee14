#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "engine/format/package_format.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Makes the files finished in the output folder durable before a checkpoint calls them
// finished, together with the folders that name them. Where the volume can be flushed in one
// call that is all it takes; where that makes nothing durable (FUSE file systems, Windows),
// each finished file and its folders are flushed by themselves. Files may be reported finished
// from any thread, also while a flush runs.
class OutputFlusher {
 public:
  OutputFlusher(const platform::Folder& output, const PackageIndex& index)
      : output_(output), index_(index) {}

  // Learns how the output folder's volume is made durable.
  Status start();
  // Entry `i` was written in full.
  void finished(std::uint32_t i) {
    const std::lock_guard lock(mutex_);
    unflushed_.push_back(i);
  }
  // Flushes every entry finished since the last flush.
  Status flush_finished();
  // Flushes the whole tree: every file and every folder of the package.
  Status flush_all();

 private:
  // `path`'s folders, from its own up to the output folder itself ("").
  static void add_folders_of(std::string_view path, std::set<std::string_view>& folders);
  Status flush_folders(const std::set<std::string_view>& folders) const;

  const platform::Folder& output_;
  const PackageIndex& index_;
  bool flush_each_file_ = true;
  std::mutex mutex_;
  std::vector<std::uint32_t> unflushed_;  // finished since the output was last flushed; guarded
};

}  // namespace brimhold::engine
