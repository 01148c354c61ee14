#pragma once

#include "context/launcher_context.hpp"
#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// Makes `staging` the work area of staging `release` from the incremental package (`delta`) or
// the full one. A staging area the journal names for this very release and package choice, not
// yet committed, is kept as it is so that the update resumes; any other is removed and the new
// journal written with `promoting` false. Runs under the operation lock.
Status prepare_staging(const LauncherContext& context, const Release& release, bool delta);

// Whether prepare_staging with the same arguments would keep the staging area as it is.
Result<bool> staging_is_kept(const LauncherContext& context, const Release& release, bool delta);

}  // namespace brimhold
