#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "release/release.hpp"
#include "storage/digest_memo.hpp"
#include "storage/stoppable_hash.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// The per-file checks of verification with `workers` threads hashing at once, keeping every
// promise of the one-thread loop: the failure reported is the first in the list's order,
// progress rises in that order, and a pause ends the run within one chunk of each hash.
// Returns only after every worker has stopped. A memo serves as in verify_installed_files.
Status verify_files_in_parallel(const std::filesystem::path& game_folder,
                                std::span<const FileEntry> files, const ProgressSink* sink,
                                std::size_t workers, DigestMemo* memo = nullptr);
// The same with the pause request read from `pause_requested` instead of the sink's flag.
Status verify_files_in_parallel(const std::filesystem::path& game_folder,
                                std::span<const FileEntry> files, const ProgressSink* sink,
                                std::size_t workers, const StopCheck& pause_requested,
                                DigestMemo* memo = nullptr);

}  // namespace brimhold
