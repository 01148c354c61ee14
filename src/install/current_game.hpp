#pragma once

#include "context/launcher_context.hpp"
#include "support/error.hpp"

namespace brimhold {

// Fails with `running_message` when the game of `current` runs: the executable the receipt of
// `current` lists, or any top-level "Brimhold.exe" in any letter case when the receipt cannot
// be read. Fails with the check's own error when it cannot tell.
Status refuse_running_game(const LauncherContext& context, const char* running_message);

}  // namespace brimhold
