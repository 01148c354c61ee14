#pragma once

#include "context/launcher_context.hpp"
#include "support/error.hpp"

namespace brimhold {

// Removes the game from the managed installation of `context` when the player asks for it (the
// uninstaller's question): under the operation lock, with the game not running, the game tree,
// the update's staging area, the previous tree and the download cache go through the checked
// removal of managed folders, then the launcher's own files by name, the marker last, and the
// folder itself once it is empty. A folder that does not exist or is empty is left as it is;
// one that is not a managed installation is refused before anything is touched. Whatever else
// the folder holds stays.
Status remove_game(const LauncherContext& context);

}  // namespace brimhold
