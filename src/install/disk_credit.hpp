#pragma once

#include <filesystem>

#include "context/launcher_context.hpp"
#include "install/disk_space.hpp"
#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// What `staging` and `cache` hold toward installing `release` from `package`, with `kept`
// telling whether prepare_staging will keep `staging` for it: then the bytes of the files the
// engine made in `staging/new` (a file shared with the installed tree holds none of its own)
// count toward the new tree; otherwise every byte `staging` holds of its own will be freed. The
// cache's downloads of the package and the signature file count toward those.
Result<DiskCredit> held_toward(const LauncherContext& context, const Release& release,
                               const Artifact& package, bool kept);

// Removes from `cache` the downloads (verified or partial) of artifacts `release` does not
// name: what an update to another release left. Anything else in the cache stays.
Status remove_other_downloads(const LauncherContext& context, const Release& release);

// Whether the update engine can share files on the volume of `folder` instead of copying them
// (a copy-on-write clone or a hard link), found by trying both on two small files of its own
// there, which it removes again. `folder` must exist.
Result<bool> volume_shares_files(const std::filesystem::path& folder);

}  // namespace brimhold
