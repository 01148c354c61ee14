#pragma once

#include <string>

#include "engine/format/package_format.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// The cause a failure carries when the old tree is not the one the patch was made from: an old
// file missing or of another size, a copy or a patched result that does not match the signature
// file. Retrying the same patch cannot succeed; the engine exits with its own code for it.
inline constexpr int NOT_THE_BASE = 1;

// Opens the old tree's file a Copy or Delta entry is made from (below `old`, never through a
// link) and checks that it has the size the package names. A file missing from the old tree, or
// something other than a file in its place, fails with the NOT_THE_BASE cause.
Result<platform::File> open_old_file(const platform::Folder& old, const PackageEntry& entry);

// Why an entry's result is not the file the signature file lists: for a Delta, its old file may
// not be the one the patch was made from (and the failure then carries NOT_THE_BASE).
Error result_differs(const PackageEntry& entry);

// An old file of another size or content than the patch was made from (NOT_THE_BASE).
Error not_the_source(const PackageEntry& entry);

// `error` marked as meaning that the old tree is not the patch's base.
Error not_the_base(Error error);

}  // namespace brimhold::engine
