#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/error.hpp"

namespace brimhold::platform {

// Bytes an unprivileged user may still write on the volume holding `path`.
Result<std::uint64_t> free_space(const std::filesystem::path& path);

// The largest file the file system of the volume holding the folder `path` can hold, where it
// has a limit a game may meet (FAT and FAT32: 4 GiB less one byte); empty where it has none.
Result<std::optional<std::uint64_t>> largest_file_size(const std::filesystem::path& path);

// The limit of FAT and FAT32: a file's size is a 32-bit number.
inline constexpr std::uint64_t FAT_LARGEST_FILE = 0xFFFF'FFFFULL;

// Whether the volume holding `path` takes no writes at all (mounted read-only, a write-protected
// medium).
Result<bool> is_read_only_volume(const std::filesystem::path& path);

}  // namespace brimhold::platform
