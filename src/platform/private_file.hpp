#pragma once

#include <filesystem>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// Creates the new file `path` for writing, readable and writable by this user alone, whatever
// the folder would otherwise hand on (a secret key, say). Fails when anything, a link included,
// already has that name; the failure carries the system's reason.
Result<File> create_private_file(const std::filesystem::path& path);

// Creates the folder `path` (its parent must exist) for this user's own files that other
// accounts of the computer must not change: on Windows with a protected access list that hands
// nothing on from above, full access for this user, the system and administrators, inherited
// by everything made inside; elsewhere with the usual permissions. Fails when anything already
// has that name.
Status make_owned_folder(const std::filesystem::path& path);

}  // namespace brimhold::platform
