#pragma once

#include "context/launcher_context.hpp"
#include "support/error.hpp"

namespace brimhold {

// Fails with `running_message` when the game of `current` runs: the executable the receipt of
// `current` lists, or any top-level "Brimhold.exe" in any letter case when the receipt cannot
// be read. Fails with the check's own error when it cannot tell.
Status refuse_running_game(const LauncherContext& context, const char* running_message);

// Fails with the link message when anything inside `current` is a link (a mod manager's link of
// a folder to another disk, say). Checked before `current` is moved aside, while nothing has
// moved: a link that reached `previous` could never be removed, and nothing it points to may be
// touched.
Status refuse_links_in_current(const LauncherContext& context);

}  // namespace brimhold
