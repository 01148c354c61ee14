#pragma once

#include <filesystem>

#include "context/launcher_context.hpp"
#include "support/error.hpp"

namespace brimhold {

// The engine's exit code when the old tree is not the one the patch was made from
// (docs/package-format.md). run_update_engine's failure then carries it as its cause: no retry
// of the same patch can succeed, and the pipeline builds from the full package instead.
inline constexpr int ENGINE_FOUND_ANOTHER_BASE = 3;

// Refuses an update engine whose bytes are not those this launcher was built with.
Status verify_update_engine(const LauncherContext& context);
// The same for the engine at `engine` and the digest `engine_sha256` (64 lowercase hex digits).
Status verify_update_engine(const std::filesystem::path& engine, const std::string& engine_sha256);

// Runs the update engine once to build `new_tree` from `package` and `old_tree` (the current
// game tree for an incremental package, an empty folder for the full package), keeping its
// checkpoints in `work` so that a later run of the same update resumes. Its output replaces
// `butler.log` in the installation root. Succeeds only when the engine exits with code 0; an
// exit with ENGINE_FOUND_ANOTHER_BASE fails with that cause.
Status run_update_engine(const LauncherContext& context, const std::filesystem::path& package,
                         const std::filesystem::path& signature, const std::filesystem::path& work,
                         const std::filesystem::path& new_tree,
                         const std::filesystem::path& old_tree);

}  // namespace brimhold
