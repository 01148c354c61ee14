#pragma once

#include <cstdint>
#include <filesystem>

#include "support/error.hpp"

namespace brimhold::publish {

// What the check found in a game folder that the launcher could install.
struct GameFolderSummary {
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  // A file named brimhold.exe, in any letter case, at the top of the folder.
  bool has_game_executable = false;
};

// Checks every file below `folder` against what the launcher can install, before anything is
// read or packaged: regular files only (a symbolic link anywhere is refused), every path passes
// the game file path rules, no two paths are the same file on a case-insensitive file system,
// and the sizes and the file count are within a release's limits. Folders are not published
// themselves: an empty folder is fine and simply left out. The error names the first offending
// file in byte order of paths, e.g. "Game file cannot be published: Data/CON.txt: Windows device
// names are not allowed".
Result<GameFolderSummary> check_game_folder(const std::filesystem::path& folder);

}  // namespace brimhold::publish
