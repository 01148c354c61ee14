#pragma once

#include <string_view>

#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// An artifact of the release `version`: in "/downloads/launcher-content/<version>/", a plain file
// name of letters, digits, "-", "." and "_" that is a safe game file path, 1 byte to 64 GiB,
// and a lowercase SHA-256 digest.
Status validate_artifact(const Artifact& artifact, std::string_view version);

// The same rules for an artifact in the folder `prefix` (ending in "/") of the release origin.
Status validate_artifact_in(const Artifact& artifact, std::string_view prefix);

// The file name part of an artifact path that validate_artifact accepted.
std::string_view artifact_file_name(const Artifact& artifact);

}  // namespace brimhold
