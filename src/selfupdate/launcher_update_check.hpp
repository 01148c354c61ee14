#pragma once

#include <optional>

#include "release/launcher_release.hpp"
#include "selfupdate/launcher_update_context.hpp"
#include "support/error.hpp"

namespace brimhold {

// A newer launcher and the file that installs it here.
struct LauncherUpdate {
  LauncherRelease release;
  LauncherFile file;
};

// Fetches the launcher feed (the origin rule, the 2 MiB bound and the time limit of the game's
// feed), authenticates it with the clock and returns the update it offers. Absent when the
// record's version is this launcher's own; refused when it is older ("Launcher release {} is
// older than this launcher ({})") or carries no file for this installation ("Launcher release
// {} has no {} file").
Result<std::optional<LauncherUpdate>> check_for_launcher_update(
    const LauncherUpdateContext& context);

}  // namespace brimhold
