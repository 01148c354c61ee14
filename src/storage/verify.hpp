#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "release/release.hpp"
#include "storage/digest_memo.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// Whether `game_folder` holds exactly `files` (plus its receipt), byte for byte. Fails with the
// first problem: a stray file before any content is read, then the first listed file, in the
// release's order, that is missing, of the wrong size or with the wrong digest. With a sink,
// reports "Verifying game files" after each file in the release's order and stops within one
// hash chunk when the player pauses. Files are hashed on default_verify_workers() threads.
// With a memo, a file this operation hashed before and that is unchanged since (DigestMemo) is
// not read again, and every file read is remembered.
Status verify_installed_files(const std::filesystem::path& game_folder,
                              std::span<const FileEntry> files, const ProgressSink* sink = nullptr,
                              DigestMemo* memo = nullptr);

// The same with at most `workers` hashing threads; 1 hashes on the calling thread alone.
Status verify_installed_files_with_workers(const std::filesystem::path& game_folder,
                                           std::span<const FileEntry> files,
                                           const ProgressSink* sink, std::size_t workers,
                                           DigestMemo* memo = nullptr);

// One hashing thread per processor, at most 8.
std::size_t default_verify_workers();

}  // namespace brimhold
