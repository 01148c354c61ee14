#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/unique_fd.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Folder and file operations that never follow a symbolic link: the top folder is opened
// without following its last component, and everything below it is reached one component at a
// time from an open folder, so no link anywhere can lead a read or a write elsewhere.

// Opens an existing folder; a link in its place is refused.
Result<UniqueFd> open_directory(const std::filesystem::path& path);
// Opens a folder, creating it first (its parent must exist); a link in its place is refused.
Result<UniqueFd> open_or_create_directory(const std::filesystem::path& path);

// Opens the folder that holds `relative` (a "/"-separated path below `root`), creating missing
// folders when `create` is set.
Result<UniqueFd> open_parent_beneath(int root, std::string_view relative, bool create);
// The last component of a "/"-separated path.
std::string_view leaf_name(std::string_view relative);

// Reaches the folders that hold a run of files below one root, keeping the last one open:
// consecutive files of one folder reach it once instead of walking down from the root each time.
class ParentFolders {
 public:
  explicit ParentFolders(int root) : root_(root) {}

  // The open folder that holds `relative`, as `open_parent_beneath` finds it. The descriptor
  // stays owned here and is valid until the next call.
  Result<int> parent_of(std::string_view relative, bool create);

 private:
  int root_;
  std::string held_path_;  // the folder part of the last path, with its trailing "/"
  UniqueFd held_;
};

// Opens a regular file below `root` for reading.
Result<UniqueFd> open_file_beneath(int root, std::string_view relative);

// Calls `visit` with the relative path and status of every entry below `root` that is not a
// folder, depth first. A symbolic link anywhere fails with a message naming it; so does a tree
// nested deeper than any game path can be.
using TreeVisitor = std::function<Status(const std::string& relative, const struct stat& status)>;
Status walk_tree(int root, const TreeVisitor& visit);

// Removes everything inside the folder `dir` (links are removed, never followed), except the
// top-level entries for which `keep` answers true.
Status remove_directory_contents(int dir, const std::function<bool(std::string_view)>& keep);

// Whether the folder has no entries apart from those for which `ignore` answers true.
Result<bool> directory_is_empty(int dir, const std::function<bool(std::string_view)>& ignore);

// Whether the folder `inner` is `outer` itself or lies somewhere below it.
Result<bool> is_same_or_inside(int inner, int outer);

}  // namespace brimhold::engine
