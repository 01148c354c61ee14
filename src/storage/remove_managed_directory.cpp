#include "storage/remove_managed_directory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

// The only folders of an installation root that may ever be deleted.
constexpr std::array<const char*, 3> REMOVABLE_NAMES = {"staging", "previous", "cache"};

// The path's components without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components_of(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> components;
  for (const std::filesystem::path& component : path) {
    if (!component.empty()) {
      components.push_back(component);
    }
  }
  return components;
}

bool is_removable(const std::filesystem::path& install_root, const std::filesystem::path& target) {
  const auto wanted = components_of(target);
  return std::ranges::any_of(REMOVABLE_NAMES, [&](const char* name) {
    return components_of(install_root / name) == wanted;
  });
}

// True when `inner` lies strictly below `outer`; both are resolved paths.
bool lies_below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto inner_parts = components_of(inner);
  const auto outer_parts = components_of(outer);
  return inner_parts.size() > outer_parts.size() &&
         std::equal(outer_parts.begin(), outer_parts.end(), inner_parts.begin());
}

// Deletes `target`, a folder of the root the caller may remove, once it is known to lie inside
// the root on disk and to hold no link. A failure to delete reads `what_failed` (with "{}" for
// the target) over the system's reason.
Status remove_checked_directory(const std::filesystem::path& install_root,
                                const std::filesystem::path& target,
                                fmt::format_string<std::string> what_failed) {
  if (auto refused = refuse_links_in_path(install_root); !refused) {
    return refused;
  }
  if (auto refused = refuse_links_in_path(target); !refused) {
    return refused;
  }
  if (!may_be_present(target)) {
    return {};
  }
  auto resolved_root = platform::canonical_path(install_root);
  if (!resolved_root) {
    return fail(std::move(resolved_root.error()));
  }
  auto resolved_target = platform::canonical_path(target);
  if (!resolved_target) {
    return fail(std::move(resolved_target.error()));
  }
  if (!lies_below(*resolved_target, *resolved_root)) {
    return fail("Delete target escaped the installation root");
  }
  // Nothing is deleted before the whole tree is known to hold no link.
  if (auto checked = check_folder_trees_for_links(target); !checked) {
    return checked;
  }
  if (auto removed = platform::remove_tree(target); !removed) {
    return fail(
        std::move(removed.error()).context(fmt::format(what_failed, platform::path_text(target))));
  }
  return {};
}

}  // namespace

Status remove_managed_directory(const std::filesystem::path& install_root,
                                const std::filesystem::path& target) {
  if (!is_removable(install_root, target)) {
    return fail("Refusing to remove an unmanaged directory");
  }
  return remove_checked_directory(install_root, target, "Remove temporary files in {}");
}

Status remove_game_tree(const std::filesystem::path& install_root) {
  return remove_checked_directory(install_root, install_root / CURRENT_DIRECTORY,
                                  "Remove the game files in {}");
}

}  // namespace brimhold
