#pragma once

#include <filesystem>
#include <optional>

#include "context/launcher_context.hpp"
#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// The release the game tree `tree` holds, read from its receipt and authenticated again against
// the context's publisher key (an expired record still reads). Empty when the tree does not
// exist; a tree without its receipt is an error.
Result<std::optional<Release>> read_receipt(const LauncherContext& context,
                                            const std::filesystem::path& tree);

// Refuses `release`, just authenticated from the feed, when it is older than a trusted record
// of the installation (`latest.json`, then the receipt of `current`) or reuses a record's
// sequence for other content. A damaged record is tolerated while the other one is authentic.
// Changes nothing on disk.
Status check_trusted_records(const LauncherContext& context, const Release& release);

}  // namespace brimhold
