#pragma once

#include <filesystem>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// Creates the new file `path` for writing, readable and writable by this user alone, whatever
// the folder would otherwise hand on (a secret key, say). Fails when anything, a link included,
// already has that name; the failure carries the system's reason.
Result<File> create_private_file(const std::filesystem::path& path);

}  // namespace brimhold::platform
