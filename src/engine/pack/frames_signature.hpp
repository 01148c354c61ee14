#pragma once

#include <filesystem>

#include "engine/format/package_format.hpp"
#include "engine/format/signature_file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Where the frames of every entry of a full package's index lie in the package file. A full
// package has no frame groups: each frame belongs to one file.
FullPackageFrames full_package_frames(const PackageIndex& index);

// The signature file of a full package, version 2: the index's entries with their frames. The
// frames do not depend on the signature file, so the package's index can name this file's
// digest afterwards.
std::string encode_full_package_signature(const PackageIndex& index);

// Writes `bytes` to `out` under a temporary name, moved into place once flushed.
Status write_signature_bytes(const std::string& bytes, const std::filesystem::path& out);

}  // namespace brimhold::engine
