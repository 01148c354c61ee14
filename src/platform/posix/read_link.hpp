#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold::platform {

// The text a symbolic link holds, whatever its length. Fails with the system's reason.
Result<std::filesystem::path> read_link(const std::filesystem::path& link);

}  // namespace brimhold::platform
