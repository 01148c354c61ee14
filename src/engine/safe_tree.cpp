/*
 * Opens, creates, walks and empties folders through open descriptors, stepping down one path
 * component at a time and refusing symbolic links below the starting folder. Opening a file splits
 * its relative path into parent folders and a leaf name; walking and removing recurse with a child
 * descriptor and a depth count. Listings all go through one helper that leaves the caller's
 * descriptor open. ParentFolders keeps the last parent folder open, so that a run of paths in the
 * same folder opens it once. Failures come back as results, and a failed walk or removal stops
 * where it is, with earlier effects left in place.
 */
#include "engine/safe_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "engine/file_io.hpp"
#include "support/system_error.hpp"

namespace brimhold::engine {
namespace {

// A game path has at most 110 components; anything deeper is not a game tree.
constexpr int MAX_TREE_DEPTH = 128;

// closedir also closes the descriptor that fdopendir took over, so a DirStream needs no separate
// close.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// A stream over the entries of an open folder; the folder's own descriptor stays open.
Result<DirStream> list_directory(int dir) {
  // Opening "." gives the stream a read position of its own. A dup would share the position with
  // `dir`, and a second listing of the same folder would then start where the first one ended.
  int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) {
    return fail(system_error());
  }
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    // A failed fdopendir leaves the descriptor with the caller, and close may overwrite errno, so
    // the reason is saved first.
    int saved = errno;
    ::close(copy);
    return fail(system_error(saved));
  }
  return DirStream(stream);
}

bool is_dot_entry(std::string_view name) {
  return name == "." || name == "..";
}

// Why opening `name` in `dir` without following failed: a link gets its own message.
Error open_failure(int dir, const char* name, std::string_view shown, int saved_errno) {
  // This second look only chooses the wording. The errno of the failed open is passed in because
  // fstatat may replace it.
  struct stat status {};
  if (::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return Error(fmt::format("Symbolic links are not allowed: {}", shown));
  }
  return system_error(saved_errno).context(fmt::format("Open {}", shown));
}

// `name` must be a single component, since O_NOFOLLOW guards just the last part of a path. With
// `create`, a folder that already exists is accepted; if the name belongs to a file instead,
// O_DIRECTORY makes the open fail.
Result<UniqueFd> open_subdirectory(int dir, const std::string& name, bool create,
                                   std::string_view shown) {
  if (create && ::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(system_error().context(fmt::format("Create folder {}", shown)));
  }
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail(open_failure(dir, name.c_str(), shown, errno));
  }
  return UniqueFd(fd);
}

// A link is refused in the last component of `path`; links in the components before it are
// followed as usual.
Result<UniqueFd> open_top_directory(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int saved = errno;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      return fail(fmt::format("Symbolic links are not allowed: {}", path.string()));
    }
    return fail(system_error(saved).context(fmt::format("Open {}", path.string())));
  }
  return UniqueFd(fd);
}

// Goes depth first in the order readdir gives. Folders are entered but not passed to `visit`,
// while everything else that is not a link is, including special files, so the visitor must check
// the type in `status` if it matters. The root has depth 0, so a folder at depth 128 is still
// listed and one at 129 fails.
Status walk_below(int dir, const std::string& prefix, int depth, const TreeVisitor& visit) {
  if (depth > MAX_TREE_DEPTH) {
    return fail(fmt::format("Folder tree is too deep: {}", prefix));
  }
  auto stream = list_directory(dir);
  if (!stream) {
    return fail(
        std::move(stream.error()).context(fmt::format("List {}", prefix.empty() ? "." : prefix)));
  }
  while (true) {
    // readdir returns null both at the end and on an error; errno tells them apart only if it was
    // cleared before the call.
    errno = 0;
    dirent* entry = ::readdir(stream->get());
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(system_error().context(fmt::format("List {}", prefix)));
      }
      return {};
    }
    std::string name = entry->d_name;
    if (is_dot_entry(name)) {
      continue;
    }
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(system_error().context(fmt::format("Inspect {}", relative)));
    }
    if (S_ISLNK(status.st_mode)) {
      return fail(fmt::format("Symbolic links are not allowed: {}", relative));
    }
    if (S_ISDIR(status.st_mode)) {
      auto child = open_subdirectory(dir, name, false, relative);
      if (!child) {
        return fail(child.error());
      }
      if (auto walked = walk_below(child->get(), relative, depth + 1, visit); !walked) {
        return walked;
      }
      continue;
    }
    if (auto visited = visit(relative, status); !visited) {
      return visited;
    }
  }
}

// Empties `dir` but leaves the folder itself for the caller to remove. Links are unlinked as
// entries and their targets are not touched, because the type comes from a stat that does not
// follow them.
Status remove_below(int dir, int depth) {
  if (depth > MAX_TREE_DEPTH) {
    return fail("Folder tree is too deep to remove");
  }
  auto stream = list_directory(dir);
  if (!stream) {
    return fail(stream.error());
  }
  // The names are gathered before anything is removed, since changing a folder while reading it
  // leaves open which entries readdir still returns.
  std::vector<std::pair<std::string, bool>> names;  // name, is a folder
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(stream->get());
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(system_error());
      }
      break;
    }
    std::string name = entry->d_name;
    if (is_dot_entry(name)) {
      continue;
    }
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(system_error());
    }
    names.emplace_back(std::move(name), S_ISDIR(status.st_mode));
  }
  for (const auto& [name, is_folder] : names) {
    if (is_folder) {
      auto child = open_subdirectory(dir, name, false, name);
      if (!child) {
        return fail(child.error());
      }
      // AT_REMOVEDIR works on empty folders alone, so the contents go first.
      if (auto removed = remove_below(child->get(), depth + 1); !removed) {
        return removed;
      }
    }
    // An entry that has already disappeared counts as removed.
    if (::unlinkat(dir, name.c_str(), is_folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      return fail(system_error().context(fmt::format("Remove {}", name)));
    }
  }
  return {};
}

}  // namespace

Result<UniqueFd> open_directory(const std::filesystem::path& path) {
  return open_top_directory(path);
}

// Creates the last component only; its parent must exist. A folder that was already there is
// opened without the sync.
Result<UniqueFd> open_or_create_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) {
    // The new name reaches the disk at once, or a crash could lose the folder together with
    // everything made durable inside it.
    UniqueFd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid() || ::fsync(parent.get()) != 0) {
      return fail(system_error().context(fmt::format("Create folder {}", path.string())));
    }
  } else if (errno != EEXIST) {
    return fail(system_error().context(fmt::format("Create folder {}", path.string())));
  }
  return open_top_directory(path);
}

// "a/b/c.txt" gives "c.txt", and a path without a slash is returned whole. The view points into
// the caller's text.
std::string_view leaf_name(std::string_view relative) {
  auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// For "a/b/c.txt" the slashes at 1 and 3 open "a" and then "b"; no slash follows position 4, so
// "b" is returned and the leaf is left unopened and unchecked.
Result<UniqueFd> open_parent_beneath(int root, std::string_view relative, bool create) {
  // Working on a duplicate leaves `root` with its owner, and gives a path without slashes a result
  // the caller can own as well.
  int dup = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    return fail(system_error());
  }
  UniqueFd current(dup);
  std::size_t start = 0;
  while (true) {
    auto slash = relative.find('/', start);
    if (slash == std::string_view::npos) {
      return current;
    }
    std::string name(relative.substr(start, slash - start));
    auto next = open_subdirectory(current.get(), name, create, relative.substr(0, slash));
    if (!next) {
      return fail(next.error());
    }
    current = std::move(*next);
    start = slash + 1;
  }
}

// The key keeps its trailing slash: "a/b.txt" gives "a/", and a file directly in the root gives an
// empty key. The validity test is what separates an empty key from nothing held yet. The returned
// descriptor still belongs to this object, so use it before asking for a path in another folder.
Result<int> ParentFolders::parent_of(std::string_view relative, bool create) {
  const auto slash = relative.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1);
  if (!held_.valid() || folder != held_path_) {
    // Dropping the old folder first means a failed open leaves nothing held, and the next call
    // opens again whatever `held_path_` says.
    held_ = UniqueFd();
    auto opened = open_parent_beneath(root_, relative, create);
    if (!opened) {
      return fail(opened.error());
    }
    held_ = std::move(*opened);
    held_path_ = folder;
  }
  return held_.get();
}

Result<UniqueFd> open_file_beneath(int root, std::string_view relative) {
  auto parent = open_parent_beneath(root, relative, false);
  if (!parent) {
    return fail(parent.error());
  }
  std::string name(leaf_name(relative));
  int fd = ::openat(parent->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | OPEN_WITHOUT_WAITING);
  if (fd < 0) {
    return fail(open_failure(parent->get(), name.c_str(), relative, errno));
  }
  UniqueFd file(fd);
  // The type is read from the open descriptor, not from the name, so it describes the very file
  // that is returned even if the name is replaced meanwhile.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return fail(system_error().context(fmt::format("Inspect {}", relative)));
  }
  if (!S_ISREG(status.st_mode)) {
    return fail(fmt::format("Not a regular file: {}", relative));
  }
  return file;
}

Status walk_tree(int root, const TreeVisitor& visit) {
  return walk_below(root, "", 0, visit);
}

// `keep` is asked about the direct entries of `dir` only, and about all of them before the first
// removal. A folder it does not keep goes with everything inside.
Status remove_directory_contents(int dir, const std::function<bool(std::string_view)>& keep) {
  auto stream = list_directory(dir);
  if (!stream) {
    return fail(stream.error());
  }
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(stream->get());
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(system_error());
      }
      break;
    }
    std::string name = entry->d_name;
    if (!is_dot_entry(name) && !keep(name)) {
      names.push_back(std::move(name));
    }
  }
  for (const auto& name : names) {
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;
      }
      return fail(system_error().context(fmt::format("Inspect {}", name)));
    }
    if (S_ISDIR(status.st_mode)) {
      auto child = open_subdirectory(dir, name, false, name);
      if (!child) {
        return fail(child.error());
      }
      if (auto removed = remove_below(child->get(), 1); !removed) {
        return fail(std::move(removed.error()).context(fmt::format("Remove {}", name)));
      }
    }
    if (::unlinkat(dir, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT) {
      return fail(system_error().context(fmt::format("Remove {}", name)));
    }
  }
  return {};
}

// Stops at the first entry that counts, so `ignore` may not see every name. The view passed to it
// lasts only until the next readdir.
Result<bool> directory_is_empty(int dir, const std::function<bool(std::string_view)>& ignore) {
  auto stream = list_directory(dir);
  if (!stream) {
    return fail(stream.error());
  }
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(stream->get());
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(system_error());
      }
      return true;
    }
    std::string_view name = entry->d_name;
    if (!is_dot_entry(name) && !ignore(name)) {
      return false;
    }
  }
}

// Climbs from `inner` through ".." and compares identities, not path text, so different spellings
// of a path do not matter. With inner /a/b/c and outer /a it looks at c, b, then a and returns
// true; swapped, it goes from /a to the root and returns false. A parent that cannot be opened is
// an error, not a "no".
Result<bool> is_same_or_inside(int inner, int outer) {
  struct stat target {};
  if (::fstat(outer, &target) != 0) {
    return fail(system_error());
  }
  int dup = ::fcntl(inner, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    return fail(system_error());
  }
  UniqueFd current(dup);
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat here {};
    if (::fstat(current.get(), &here) != 0) {
      return fail(system_error());
    }
    // Inode numbers are unique only within one device, so both values must match.
    if (here.st_dev == target.st_dev && here.st_ino == target.st_ino) {
      return true;
    }
    int up = ::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) {
      return fail(system_error());
    }
    UniqueFd parent(up);
    struct stat above {};
    if (::fstat(parent.get(), &above) != 0) {
      return fail(system_error());
    }
    // The ".." of the root is the root itself, which ends the climb.
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) {
      return false;  // reached the root
    }
    current = std::move(parent);
  }
  return false;
}

}  // namespace brimhold::engine
