#pragma once

#include <string_view>

#include "context/launcher_context.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// Installs, updates or (with `repair`) rebuilds the game in the context's installation as the
// signed release `envelope` says, under the operation lock: an incremental package when the
// installed files are intact and one matches, else the full package; the new tree is staged,
// verified and promoted into `current` under the journal. Nothing in `current` changes before
// the promotion, and a pause, failure or crash leaves the staging and downloads for the next run
// of the same update. Progress goes to `sink`, whose pause flag stops the run between steps.
Status install_release(const LauncherContext& context, std::string_view envelope,
                       const ProgressSink& sink, bool repair);

}  // namespace brimhold
