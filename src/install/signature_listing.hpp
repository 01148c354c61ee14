#pragma once

#include <filesystem>

#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// Checks the downloaded, digest-checked signature file against the signed release before the
// engine runs: it must list exactly the release's files, each with the release's size and
// SHA-256. A package and signature file that agree with each other but not with the release
// would otherwise fill the disk or the staging folder with files the release never had.
Status check_signature_lists_release(const std::filesystem::path& signature,
                                     const Release& release);

}  // namespace brimhold
