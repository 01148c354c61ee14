#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold {

// Deletes `target` with everything below it, but only when it is the installation root's
// "staging", "previous" or "cache" folder, lies inside the root on disk and holds no link.
// A target that does not exist is a success.
Status remove_managed_directory(const std::filesystem::path& install_root,
                                const std::filesystem::path& target);

}  // namespace brimhold
