#pragma once

#include <filesystem>
#include <optional>

#include "context/launcher_context.hpp"
#include "install/kept_files.hpp"
#include "release/release.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// What the engine applies, and the tree it starts from.
struct PackageToApply {
  std::filesystem::path package;
  std::filesystem::path old_tree;
};

// The package of a full build, the release's signature file (checked, in the cache) at hand.
// When installed files were kept and the signature file lists the full package's frames, it is
// a package of the kept files (copied from `current`) and the other files' frames, fetched by
// range requests (fetched_package.hpp), applied over `current`. The full package is downloaded
// whole instead, and applied over `staging/empty`, when the signature file lists no frames,
// when more than half of the package would be fetched, or when the server ignores ranges.
Result<PackageToApply> obtain_full_build_package(const LauncherContext& context,
                                                 const Release& release,
                                                 const std::optional<KeptFiles>& kept,
                                                 const std::filesystem::path& signature,
                                                 const ProgressSink& sink);

}  // namespace brimhold
