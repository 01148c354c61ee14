#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Folder and file operations that never follow a link: the top folder is opened without
// following its last component, and everything below it is reached one component at a time
// from an open folder, so no link (or junction) anywhere can lead a read or a write elsewhere.

// Opens an existing folder; a link in its place is refused.
Result<platform::Folder> open_directory(const std::filesystem::path& path);
// Opens a folder, creating it first (its parent must exist); a link in its place is refused.
Result<platform::Folder> open_or_create_directory(const std::filesystem::path& path);

// Opens the folder that holds `relative` (a "/"-separated path below `root`), creating missing
// folders when `create` is set.
Result<platform::Folder> open_parent_beneath(const platform::Folder& root,
                                             std::string_view relative, bool create);
// Opens the folder `relative` below `root` ("" is `root` itself).
Result<platform::Folder> open_directory_beneath(const platform::Folder& root,
                                                std::string_view relative);
// The last component of a "/"-separated path.
std::string_view leaf_name(std::string_view relative);

// Reaches the folders that hold a run of files below one root, keeping the last one open:
// consecutive files of one folder reach it once instead of walking down from the root each time.
class ParentFolders {
 public:
  explicit ParentFolders(const platform::Folder& root) : root_(&root) {}

  // The open folder that holds `relative`, as `open_parent_beneath` finds it. It stays owned
  // here and is valid until the next call.
  Result<const platform::Folder*> parent_of(std::string_view relative, bool create);

 private:
  const platform::Folder* root_;
  std::string held_path_;  // the folder part of the last path, with its trailing "/"
  platform::Folder held_;
};

// Opens a regular file below `root`, for reading (and flushing, with `ReadAndFlush`).
Result<platform::File> open_file_beneath(const platform::Folder& root, std::string_view relative,
                                         platform::FileAccess access = platform::FileAccess::Read);

// Calls `visit` with the relative path and listing of every entry below `root` that is not a
// folder, depth first. A link anywhere fails with a message naming it; so does a tree nested
// deeper than any game path can be.
using TreeVisitor =
    std::function<Status(const std::string& relative, const platform::FolderEntry& entry)>;
Status walk_tree(const platform::Folder& root, const TreeVisitor& visit);

// Removes everything inside the folder `dir` (links are removed, never followed), except the
// top-level entries for which `keep` answers true.
Status remove_directory_contents(const platform::Folder& dir,
                                 const std::function<bool(std::string_view)>& keep);

// Whether the folder has no entries apart from those for which `ignore` answers true.
Result<bool> directory_is_empty(const platform::Folder& dir,
                                const std::function<bool(std::string_view)>& ignore);

}  // namespace brimhold::engine
