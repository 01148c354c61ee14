#pragma once

#include <filesystem>
#include <optional>

#include "release/release.hpp"
#include "session/launcher_context.hpp"
#include "support/error.hpp"

namespace brimhold {

// The game executable of `current`: the file that `installed` lists as "Brimhold.exe" in any
// letter case (a release may spell it either way and file names here are case-sensitive), or
// "current/Brimhold.exe" when nothing is installed or the release lists no such file.
std::filesystem::path current_game_executable(const LauncherContext& context,
                                              const std::optional<Release>& installed);

// Whether the game of `current` runs, judged by the release its receipt names (a receipt that
// cannot be read falls back to "current/Brimhold.exe"). Fails with `running_message` when it
// does, and with the check's own error when it cannot tell.
Status refuse_running_game(const LauncherContext& context, const char* running_message);

}  // namespace brimhold
