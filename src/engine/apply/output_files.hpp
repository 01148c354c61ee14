#pragma once

#include <cstdint>
#include <optional>

#include "engine/files/safe_tree.hpp"
#include "engine/format/package_format.hpp"
#include "platform/file.hpp"
#include "platform/file_status.hpp"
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

  // Makes an entry's output file a second name of the old tree's file `old_name` in `old_folder`
  // (a hard link), in place of anything an earlier run left there. The new name must then be the
  // very file `source` describes, or it is removed again and the old tree counts as changed.
  // False, with nothing made, when the two volumes do not link.
  Result<bool> link(const PackageEntry& entry, const platform::Folder& old_folder,
                    std::string_view old_name, const platform::FileStatus& source);

  // Opens an entry's output file as an earlier run left it, if it is a plain file of our own
  // holding at least `least_bytes` (and no more than the entry's size); otherwise nothing. A
  // file with more than one name (a link to the old tree) is never ours to write: nothing.
  Result<std::optional<platform::File>> open_existing(const PackageEntry& entry,
                                                      std::uint64_t least_bytes);

  // Opens an entry's output file for reading, whatever it is; nothing when it is missing.
  Result<std::optional<platform::File>> open_linked(const PackageEntry& entry);

  // Keeps a file an earlier run finished when it is intact.
  Result<bool> keep_finished(const PackageEntry& entry);

  // Gives a finished file the permissions its entry records.
  static Status set_mode(const platform::File& file, const PackageEntry& entry);

 private:
  ParentFolders parents_;
};

}  // namespace brimhold::engine
