#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// Room kept free beyond what an update itself needs.
inline constexpr std::uint64_t DISK_MARGIN_BYTES = 268'435'456;

// What the volume already holds toward an update of this very release: the files a kept
// staging area made (their own blocks, not links to the installed tree), and the parts of its
// downloads that are in the cache. And what a staging area of another update, about to be
// removed, holds: space that will be free.
struct DiskCredit {
  std::uint64_t staged_bytes = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t freed_bytes = 0;
};

// The temporary space an update to `release` from `package` needs: twice the installed game,
// the package, the signature file and DISK_MARGIN_BYTES. Fails when that does not fit in 64 bits.
Result<std::uint64_t> disk_need(const Release& release, const Artifact& package);

// The same where the new tree's unchanged files are shared with the installed one instead of
// copied: `written_tree_bytes` (the files the update builds) stands for the two game trees.
// Without it, the game trees count twice as above. What `credit` holds is taken off its part:
// the staged bytes off the tree's, the downloaded ones off the package's and signature's.
Result<std::uint64_t> disk_need(const Release& release, const Artifact& package,
                                std::optional<std::uint64_t> written_tree_bytes,
                                const DiskCredit& credit);

// The files of `release` that an incremental update from `installed` leaves unchanged: those
// whose digest a file of `installed` has (a moved file too). The engine shares them with the
// installed tree where the volume allows.
std::vector<FileEntry> unchanged_files(const Release& release, const Release& installed);

// The bytes of the files of `release` that such an update builds: all but the unchanged ones.
std::uint64_t built_bytes(const Release& release, const Release& installed);

// Fails with the need in GiB, to two decimals, when `free_bytes` is less than `need`.
// (A credit's freed_bytes are added to `free_bytes` by the caller.)
Status check_free_space(std::uint64_t need, std::uint64_t free_bytes);

// Fails when the game folder's file system holds no file larger than `largest` (FAT32) and the
// package, its signature file or a file of the release is larger.
Status check_file_size_limit(const Release& release, const Artifact& package,
                             std::uint64_t largest);

}  // namespace brimhold
