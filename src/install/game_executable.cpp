/*
 * Finds the game executable of a tree by name, ignoring ASCII letter case: from the release's file
 * list when there is one, or from the names in the folder itself.
 */
#include "install/game_executable.hpp"

#include "platform/attributes.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"

namespace brimhold {

// Neither return looks at the disk, so the file at the returned path may not exist.
std::filesystem::path game_executable_path(const std::filesystem::path& tree,
                                           const std::optional<Release>& release) {
  if (release) {
    // Release paths are unique ignoring case, so at most one entry matches.
    for (const FileEntry& file : release->files) {
      if (names_game_executable(file.path)) {
        return tree / platform::path_from_text(file.path);
      }
    }
  }
  return tree / GAME_EXECUTABLE_FILE_NAME;
}

Result<std::vector<std::filesystem::path>> game_executable_candidates(
    const std::filesystem::path& tree) {
  std::vector<std::filesystem::path> candidates;
  // Looked up before listing, so that an absent tree gives an empty list while one that cannot be
  // examined is a failure.
  auto found = platform::attributes_without_following(tree);
  if (!found) {
    return fail(std::move(found.error()));
  }
  if (!*found) {
    return candidates;
  }
  auto listed = platform::for_each_entry_name(tree, [&](const std::string& name) -> Status {
    if (names_game_executable(name)) {
      candidates.push_back(tree / platform::path_from_text(name));
    }
    return {};
  });
  if (!listed) {
    return fail(std::move(listed.error()));
  }
  return candidates;
}

}  // namespace brimhold
