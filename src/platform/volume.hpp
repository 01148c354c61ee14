#pragma once

#include <cstdint>
#include <filesystem>

#include "support/error.hpp"

namespace brimhold::platform {

// Bytes an unprivileged user may still write on the volume holding `path`.
Result<std::uint64_t> free_space(const std::filesystem::path& path);

// Whether the volume holding `path` takes no writes at all (mounted read-only, a write-protected
// medium).
Result<bool> is_read_only_volume(const std::filesystem::path& path);

}  // namespace brimhold::platform
