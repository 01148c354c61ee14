#pragma once

#include <filesystem>
#include <optional>

#include "selfupdate/launcher_update_check.hpp"
#include "selfupdate/launcher_update_context.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// Makes the update's file a checked file of its own name in the launcher's own folder and
// returns its path. A file of that name with the signed size and digest is taken as it is;
// otherwise the file is downloaded with the resumable, checked download of the game's artifacts
// (into the folder's "cache", resumed from what an earlier run saved, honouring a pause) and
// moved to its name once its SHA-256 matched; everything else in the folder is then removed. Holds
// a lock on the folder meanwhile: a second launcher is refused with "Another Brimhold Launcher is
// updating itself".
Result<std::filesystem::path> download_launcher_update(const LauncherUpdateContext& context,
                                                       const LauncherUpdate& update,
                                                       const ProgressSink& sink);

// Removes every file and folder in the launcher's own folder except `keep` (when given): the files
// of launcher versions no longer offered and their partial downloads. Nothing to do when the
// folder does not exist. Takes the folder's lock, as downloads do.
Status clear_launcher_downloads(const LauncherUpdateContext& context,
                                const std::optional<std::filesystem::path>& keep = std::nullopt);

// Succeeds when `path` holds exactly the signed bytes of `file` (its size and SHA-256); fails
// with "The downloaded launcher file does not match its signed digest" otherwise.
Status check_launcher_file(const std::filesystem::path& path, const LauncherFile& file);

}  // namespace brimhold
