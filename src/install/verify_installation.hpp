#pragma once

#include "context/launcher_context.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// Checks the files of `current` against its receipt, size and SHA-256 of every file, under the
// operation lock and after completing any unfinished promotion. Downloads and changes nothing.
// Reports "Verifying game files" to `sink` and stops when it asks to pause.
Status verify_installation(const LauncherContext& context, const ProgressSink& sink);

}  // namespace brimhold
