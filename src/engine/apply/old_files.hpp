#pragma once

#include <string>

#include "engine/format/package_format.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Opens the old tree's file a Copy or Delta entry is made from (below `old`, never through a
// link) and checks that it has the size the package names.
Result<platform::File> open_old_file(const platform::Folder& old, const PackageEntry& entry);

// Why an entry's result is not the file the signature file lists: for a Delta, its old file may
// not be the one the patch was made from.
std::string result_differs(const PackageEntry& entry);

// An old file of another size or content than the patch was made from.
std::string not_the_source(const PackageEntry& entry);

}  // namespace brimhold::engine
