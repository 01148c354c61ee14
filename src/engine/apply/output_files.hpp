#pragma once

#include <cstdint>
#include <optional>

#include "engine/files/safe_tree.hpp"
#include "engine/format/package_format.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// The files of the output folder, one entry at a time: reached through the folders on the way
// (never a link), made afresh, or taken as an earlier run left them when they can be trusted.
class OutputFiles {
 public:
  explicit OutputFiles(const platform::Folder& output) : parents_(output) {}

  // Creates an entry's output file afresh (a new file, never one that was there before).
  Result<platform::File> create(const PackageEntry& entry);

  // Opens an entry's output file as an earlier run left it, if it is a plain file of our own
  // holding at least `least_bytes` (and no more than the entry's size); otherwise nothing.
  Result<std::optional<platform::File>> open_existing(const PackageEntry& entry,
                                                      std::uint64_t least_bytes);

  // Keeps a file an earlier run finished when it is intact.
  Result<bool> keep_finished(const PackageEntry& entry);

  // Gives a finished file the permissions its entry records.
  static Status set_mode(const platform::File& file, const PackageEntry& entry);

 private:
  ParentFolders parents_;
};

}  // namespace brimhold::engine
