/*
 * Walks, opens and empties folder trees through open folder handles, stepping down one name at a
 * time. Every step below a root goes through `open_subdirectory`, which can create the folder
 * first and which turns a failed open into a message that names a link if one is there. The public
 * functions build on that step: `open_parent_beneath` repeats it along a path, while `walk_tree`
 * and `remove_directory_contents` recurse with it under a depth limit. Only `ParentFolders` keeps
 * state between calls, namely the last folder it reached.
 */
#include "engine/files/safe_tree.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/attributes.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"

namespace brimhold::engine {
namespace {

using platform::FileKind;
using platform::Folder;

// A game path has at most 110 components; anything deeper is not a game tree.
constexpr int MAX_TREE_DEPTH = 128;

Error link_refused(std::string_view shown) {
  return Error(fmt::format("Symbolic links are not allowed: {}", shown));
}

// Why opening `name` in `dir` failed: a link gets its own message.
Error open_failure(const Folder& dir, std::string_view name, std::string_view shown, Error error) {
  // The kind is looked up only after the open has failed, to choose the message and not to decide
  // access. If the lookup fails as well, the original error is reported.
  auto kind = dir.kind_of(name);
  if (kind && *kind == FileKind::Link) {
    return link_refused(shown);
  }
  return std::move(error).context(fmt::format("Open {}", shown));
}

Result<Folder> open_subdirectory(const Folder& dir, std::string_view name, bool create,
                                 std::string_view shown) {
  // Creation is tried without first checking what is there; the open that follows decides whether
  // the name can be used as a folder.
  if (create) {
    if (auto made = dir.make_folder(name); !made) {
      return fail(std::move(made.error()).context(fmt::format("Create folder {}", shown)));
    }
  }
  auto opened = dir.open_folder(name);
  if (!opened) {
    return fail(open_failure(dir, name, shown, std::move(opened.error())));
  }
  return opened;
}

// Takes the result of an open already attempted, so that opening and creating share the same link
// message.
Result<Folder> open_top_directory(const std::filesystem::path& path, Result<Folder> opened) {
  if (!opened) {
    auto attributes = platform::attributes_without_following(path);
    if (attributes && *attributes && (*attributes)->kind == FileKind::Link) {
      return fail(link_refused(platform::path_text(path)));
    }
    return fail(
        std::move(opened.error()).context(fmt::format("Open {}", platform::path_text(path))));
  }
  return opened;
}

Status walk_below(const Folder& dir, const std::string& prefix, int depth,
                  const TreeVisitor& visit) {
  // The root has depth 0, so folders up to 128 levels below it are listed and one at level 129
  // fails. This also bounds the recursion, where each level keeps its folder open while its
  // children are walked.
  if (depth > MAX_TREE_DEPTH) {
    return fail(fmt::format("Folder tree is too deep: {}", prefix));
  }
  auto entries = dir.entries();
  if (!entries) {
    return fail(
        std::move(entries.error()).context(fmt::format("List {}", prefix.empty() ? "." : prefix)));
  }
  for (const auto& entry : *entries) {
    std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    // Entries met before the link have already been passed to `visit`, so a failed walk may have
    // had effects.
    if (entry.kind == FileKind::Link) {
      return fail(link_refused(relative));
    }
    if (entry.kind == FileKind::Directory) {
      auto child = open_subdirectory(dir, entry.name, false, relative);
      if (!child) {
        return fail(child.error());
      }
      if (auto walked = walk_below(*child, relative, depth + 1, visit); !walked) {
        return walked;
      }
      continue;
    }
    if (auto visited = visit(relative, entry); !visited) {
      return visited;
    }
  }
  return {};
}

// Declared ahead because `remove_entry` and `remove_contents` call each other.
Status remove_entry(const Folder& dir, const platform::FolderEntry& entry, int depth);

// Removes everything inside the folder `name` of `dir`. The folder is closed again before it is
// removed itself (an open folder cannot be removed everywhere).
Status remove_contents(const Folder& dir, const std::string& name, int depth) {
  auto child = open_subdirectory(dir, name, false, name);
  if (!child) {
    return fail(child.error());
  }
  auto entries = child->entries();
  if (!entries) {
    return fail(std::move(entries.error()));
  }
  for (const auto& inner : *entries) {
    if (auto removed = remove_entry(*child, inner, depth + 1); !removed) {
      return removed;
    }
  }
  return {};
}

// Removes one entry of `dir`: a folder with everything inside it, anything else by its name.
Status remove_entry(const Folder& dir, const platform::FolderEntry& entry, int depth) {
  // A link has a kind of its own, so it is not descended into and goes to `remove_file` below.
  if (entry.kind == FileKind::Directory) {
    if (depth > MAX_TREE_DEPTH) {
      return fail("Folder tree is too deep to remove");
    }
    // The contents must go first. A failure part way leaves the entries removed so far removed.
    if (auto emptied = remove_contents(dir, entry.name, depth); !emptied) {
      return emptied;
    }
  }
  auto removed = entry.kind == FileKind::Directory ? dir.remove_folder(entry.name)
                                                   : dir.remove_file(entry.name);
  if (!removed) {
    return fail(std::move(removed.error()).context(fmt::format("Remove {}", entry.name)));
  }
  return {};
}

}  // namespace

Result<Folder> open_directory(const std::filesystem::path& path) {
  return open_top_directory(path, Folder::open(path));
}

Result<Folder> open_or_create_directory(const std::filesystem::path& path) {
  auto opened = Folder::open_or_create(path);
  if (!opened) {
    auto attributes = platform::attributes_without_following(path);
    // Only when nothing can be found at the path is this reported as a failed creation. If
    // something is there, the failed result goes on to `open_top_directory`, which tells a link
    // from other causes.
    if (!attributes || !*attributes) {
      return fail(std::move(opened.error())
                      .context(fmt::format("Create folder {}", platform::path_text(path))));
    }
  }
  return open_top_directory(path, std::move(opened));
}

// "a/b/c.txt" gives "c.txt", and a path without "/" is returned whole. The result views the
// argument's characters, so it must not outlive them.
std::string_view leaf_name(std::string_view relative) {
  auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

Result<Folder> open_parent_beneath(const Folder& root, std::string_view relative, bool create) {
  // Starting from a duplicate gives the caller a handle of its own even when `relative` has no "/"
  // and the answer is the root itself.
  auto current = root.duplicate();
  if (!current) {
    return fail(std::move(current.error()));
  }
  std::size_t start = 0;
  while (true) {
    auto slash = relative.find('/', start);
    if (slash == std::string_view::npos) {
      return current;
    }
    // For "a/b/c.txt" this opens "a", then "b" inside it, shown in errors as "a" and "a/b". The
    // next search finds no "/", so "c.txt" is left untouched and the handle of "b" is returned.
    auto next = open_subdirectory(*current, relative.substr(start, slash - start), create,
                                  relative.substr(0, slash));
    if (!next) {
      return fail(next.error());
    }
    *current = std::move(*next);
    start = slash + 1;
  }
}

Result<Folder> open_directory_beneath(const Folder& root, std::string_view relative) {
  // Without this case the empty path would be looked up as a folder with an empty name.
  if (relative.empty()) {
    return root.duplicate();
  }
  auto parent = open_parent_beneath(root, relative, false);
  if (!parent) {
    return fail(std::move(parent.error()));
  }
  return open_subdirectory(*parent, leaf_name(relative), false, relative);
}

Result<const Folder*> ParentFolders::parent_of(std::string_view relative, bool create) {
  const auto slash = relative.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1);
  // The path alone is not enough: `held_path_` starts out empty, which is also the folder part of
  // a top-level file such as "x.txt", and after a failed open it still names the earlier folder.
  if (!held_.is_open() || folder != held_path_) {
    // Closed before the new open, so that a failure leaves nothing held and the next call walks
    // down again.
    held_ = Folder();
    auto opened = open_parent_beneath(*root_, relative, create);
    if (!opened) {
      return fail(opened.error());
    }
    held_ = std::move(*opened);
    held_path_ = folder;
  }
  return &held_;
}

Result<platform::File> open_file_beneath(const Folder& root, std::string_view relative,
                                         platform::FileAccess access) {
  auto parent = open_parent_beneath(root, relative, false);
  if (!parent) {
    return fail(parent.error());
  }
  const std::string_view name = leaf_name(relative);
  auto file = parent->open_file(name, access);
  if (!file) {
    return fail(open_failure(*parent, name, relative, std::move(file.error())));
  }
  // The status comes from the opened file and not from its name, so the check holds for the very
  // file that is returned.
  auto status = platform::file_status(*file);
  if (!status) {
    return fail(std::move(status.error()).context(fmt::format("Inspect {}", relative)));
  }
  if (status->kind != FileKind::Regular) {
    return fail(fmt::format("Not a regular file: {}", relative));
  }
  return file;
}

Status walk_tree(const Folder& root, const TreeVisitor& visit) {
  return walk_below(root, "", 0, visit);
}

Status remove_directory_contents(const Folder& dir,
                                 const std::function<bool(std::string_view)>& keep) {
  auto entries = dir.entries();
  if (!entries) {
    return fail(std::move(entries.error()));
  }
  for (const auto& entry : *entries) {
    // Asked only about the names directly in `dir`; a folder that is not kept goes with everything
    // inside it, whatever the names there.
    if (keep(entry.name)) {
      continue;
    }
    // Depth starts at 1 here because these entries already lie one level below `dir`.
    if (auto removed = remove_entry(dir, entry, 1); !removed) {
      return fail(std::move(removed.error()));
    }
  }
  return {};
}

Result<bool> directory_is_empty(const Folder& dir,
                                const std::function<bool(std::string_view)>& ignore) {
  auto entries = dir.entries();
  if (!entries) {
    return fail(std::move(entries.error()));
  }
  for (const auto& entry : *entries) {
    if (!ignore(entry.name)) {
      return false;
    }
  }
  return true;
}

}  // namespace brimhold::engine
