#pragma once

#include <filesystem>

#include "engine/format/package_format.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// Reads the signature file, checks that the package builds exactly the tree it lists, and
// returns the file's SHA-256.
Result<Digest> check_signature(const std::filesystem::path& path, const PackageIndex& index);

}  // namespace brimhold::engine
