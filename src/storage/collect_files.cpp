/*
 * Walks a folder tree, refusing links and limiting how many files one list may hold. One recursive
 * walk serves three callers: one that wants the list, and two that want only the verdict and drop
 * it. The walk either fills a single list for the whole tree or hands each folder directly inside
 * to a fresh walk with its own count.
 */
#include <errno.h>
#include <fmt/format.h>

#include "platform/attributes.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "storage/managed_files.hpp"
#include "support/system_error.hpp"

namespace brimhold {
namespace {

// Lists the files below `folder` into `files`. With `separate_trees` each folder inside is
// walked as a tree of its own, with a list (and a limit) of its own.
Status collect_entries(const std::filesystem::path& folder,
                       std::vector<std::filesystem::path>& files, bool separate_trees) {
  if (auto refused = refuse_links_in_path(folder); !refused) {
    return refused;
  }
  // The path was just found free of links, so following them changes nothing here. A missing or
  // unreadable folder gets the same message as a plain file.
  auto folder_attributes = platform::attributes_following(folder);
  if (!folder_attributes || folder_attributes->kind != platform::FileKind::Directory) {
    return fail(fmt::format("Expected a regular directory: {}", platform::path_text(folder)));
  }

  return platform::for_each_entry_name(folder, [&](const std::string& name) -> Status {
    std::filesystem::path entry = folder / platform::path_from_text(name);
    auto attributes = platform::attributes_without_following(entry);
    if (!attributes) {
      return fail(std::move(attributes.error()));
    }
    if (!attributes->has_value()) {
      // Removed by someone else since the listing named it.
      return fail(system_error(ENOENT));
    }
    switch ((*attributes)->kind) {
      case platform::FileKind::Link:
        return fail(fmt::format("Links are not allowed inside the managed installation: {}",
                                platform::path_text(entry)));
      case platform::FileKind::Directory:
        // Only the top level splits: check_tree_for_links walks with `separate_trees` off, so
        // deeper folders share their tree's list.
        return separate_trees ? check_tree_for_links(entry) : collect_entries(entry, files, false);
      case platform::FileKind::Regular:
      case platform::FileKind::Other:
        // Tested before adding, so exactly MAX_WALK_FILES files pass and the next one fails.
        // Folders are not counted, but paths already in the caller's list are.
        if (files.size() >= MAX_WALK_FILES) {
          return fail("Too many files in installation");
        }
        files.push_back(std::move(entry));
        break;
    }
    return {};
  });
}

}  // namespace

Status collect_files(const std::filesystem::path& folder,
                     std::vector<std::filesystem::path>& files) {
  return collect_entries(folder, files, false);
}

Status check_tree_for_links(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  return collect_files(folder, files);
}

// Two subfolders each holding MAX_WALK_FILES files pass here, while collect_files on their parent
// would fail.
Status check_folder_trees_for_links(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  return collect_entries(folder, files, true);
}

}  // namespace brimhold
