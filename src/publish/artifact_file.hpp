#pragma once

#include <filesystem>
#include <string>

#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold::publish {

// The release's record of an artifact written to `file`: its size and SHA-256 as read back from
// the disk, under `server_path` on the release origin.
Result<Artifact> describe_artifact_file(const std::filesystem::path& file, std::string server_path);

}  // namespace brimhold::publish
