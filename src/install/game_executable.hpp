#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "release/release.hpp"

namespace brimhold {

// The game executable's name in a game tree, as the launcher names it.
inline constexpr std::string_view GAME_EXECUTABLE_FILE_NAME = "Brimhold.exe";

// The game executable of the game tree `tree`: the top-level file that `release` lists under
// the name "Brimhold.exe" in any ASCII letter case (releases may spell it either way, and file
// names here are case-sensitive), or `tree`/"Brimhold.exe" when there is no release or it lists
// no such file.
std::filesystem::path game_executable_path(const std::filesystem::path& tree,
                                           const std::optional<Release>& release);

}  // namespace brimhold
