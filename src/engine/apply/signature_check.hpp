#pragma once

#include "engine/format/package_format.hpp"
#include "engine/format/signature_file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Checks that the package builds exactly the tree the signature file lists, file by file (path,
// executable flag, size, digest). A package of format 4 takes those from the signature file, so
// it agrees by construction once its index has been read against that file.
Status check_signature(const SignatureFile& signature, const PackageIndex& index);

}  // namespace brimhold::engine
