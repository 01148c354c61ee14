#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold {

// Deletes `target` with everything below it, but only when it is the installation root's
// "staging", "previous" or "cache" folder, lies inside the root on disk and holds no link.
// A target that does not exist is a success.
Status remove_managed_directory(const std::filesystem::path& install_root,
                                const std::filesystem::path& target);

// Deletes the installation root's game tree "current" with the same checks: only when it lies
// inside the root on disk and holds no link. Only the player's own removal of the game (the
// uninstaller's question) calls it; no install, update or repair ever removes "current".
Status remove_game_tree(const std::filesystem::path& install_root);

}  // namespace brimhold
