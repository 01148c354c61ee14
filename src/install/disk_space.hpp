#pragma once

#include <cstdint>
#include <string>

#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// Room kept free beyond what an update itself needs.
inline constexpr std::uint64_t DISK_MARGIN_BYTES = 268'435'456;

// The temporary space an update to `release` from `package` needs: twice the installed game,
// the package, the signature file and DISK_MARGIN_BYTES. Fails when that does not fit in 64 bits.
Result<std::uint64_t> disk_need(const Release& release, const Artifact& package);

// Fails with the need in GiB, to two decimals, when `free_bytes` is less than `need`.
Status check_free_space(std::uint64_t need, std::uint64_t free_bytes);

// Fails when the game folder's file system holds no file larger than `largest` (FAT32) and the
// package, its signature file or a file of the release is larger.
Status check_file_size_limit(const Release& release, const Artifact& package,
                             std::uint64_t largest);

}  // namespace brimhold
