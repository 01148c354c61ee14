#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "release/release.hpp"
#include "storage/game_executable_name.hpp"
#include "support/error.hpp"

namespace brimhold {

// The game executable of the game tree `tree`: the top-level file that `release` lists under
// the name "Brimhold.exe" in any ASCII letter case (releases may spell it either way, and file
// names here are case-sensitive), or `tree`/"Brimhold.exe" when there is no release or it lists
// no such file.
std::filesystem::path game_executable_path(const std::filesystem::path& tree,
                                           const std::optional<Release>& release);

// Every top-level entry of `tree` named "Brimhold.exe" in any ASCII letter case: where the
// game executable may be when no release tells its spelling. Empty when `tree` does not
// exist; a folder that cannot be listed fails with the system's reason.
Result<std::vector<std::filesystem::path>> game_executable_candidates(
    const std::filesystem::path& tree);

}  // namespace brimhold
