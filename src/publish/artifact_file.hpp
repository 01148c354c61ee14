#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/pack/game_tree.hpp"
#include "engine/pack/pending_file.hpp"
#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold::publish {

// An artifact as the release records it, with the stamp of the file its digest was read from.
struct ArtifactFile {
  Artifact artifact;
  // Empty when the file changed while it was read.
  std::optional<engine::FileStamp> stamp;
};

// The release's record of an artifact written to `file`: its size and SHA-256 as read back from
// the disk, under `server_path` on the release origin.
Result<ArtifactFile> describe_artifact_file(const std::filesystem::path& file,
                                            std::string server_path);

// The same for a file whose writer read it back as it was flushed.
ArtifactFile written_artifact_file(const engine::WrittenFile& written, std::string server_path);

}  // namespace brimhold::publish
