#pragma once

#include "context/launcher_context.hpp"
#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// Fetches the newest signed release from the release feed under the operation lock (after
// completing any unfinished promotion), authenticates it with the clock, refuses a rollback
// and records its envelope, byte for byte, as `latest.json`. A failed check writes no
// `latest.json`. An empty chosen folder becomes a managed installation on the way.
Result<Release> check_for_release(const LauncherContext& context);

}  // namespace brimhold
