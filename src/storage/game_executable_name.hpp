#pragma once

#include <string_view>

namespace brimhold {

// The game executable's name in a game tree, as the launcher names it.
inline constexpr std::string_view GAME_EXECUTABLE_FILE_NAME = "Brimhold.exe";

// Whether a release path (or a name found at the top of a game tree) is the game executable:
// "Brimhold.exe" at the top level, in any ASCII letter case (releases may spell it either way,
// and file names may be case-sensitive where it is installed).
bool names_game_executable(std::string_view path);

}  // namespace brimhold
