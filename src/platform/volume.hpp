#pragma once

#include <cstdint>
#include <filesystem>

#include "support/error.hpp"

namespace brimhold::platform {

// Bytes an unprivileged user may still write on the volume holding `path`.
Result<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace brimhold::platform
