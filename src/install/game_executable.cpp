#include "install/game_executable.hpp"

#include <algorithm>
#include <ranges>

namespace brimhold {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

}  // namespace

std::filesystem::path game_executable_path(const std::filesystem::path& tree,
                                           const std::optional<Release>& release) {
  if (release) {
    // Release paths are unique ignoring case, so at most one entry matches.
    for (const FileEntry& file : release->files) {
      if (equal_ignoring_ascii_case(file.path, GAME_EXECUTABLE_FILE_NAME)) {
        return tree / file.path;
      }
    }
  }
  return tree / GAME_EXECUTABLE_FILE_NAME;
}

}  // namespace brimhold
