#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold::platform {

// Gives the file `existing` the second name `link` (a hard link: the same file, no copy). Fails
// when `link` is taken or the file system cannot link the two.
Status make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

}  // namespace brimhold::platform
