#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "release/release.hpp"
#include "storage/digest_memo.hpp"
#include "storage/stoppable_hash.hpp"
#include "support/error.hpp"

namespace brimhold {

// Which of `files` in `game_folder` cannot be used as they are, as positions in `files` in
// their order: each file gets the checks of verify_installed_files (reached without links,
// present, of its size, startable when it is the game executable, of its digest), and any that
// fails, for whatever reason, is listed; no stray-file check. Each file is read once, on
// default_verify_workers() threads, largest first; a memo serves as in verify_installed_files.
// Fails only with the pause error, when `stop` says so.
//
// For a tree whose files were shared, unread, with an installed tree (hard links, clones) or
// kept from it: this one read of each is what tells which to build again.
Result<std::vector<std::size_t>> find_damaged_files(const std::filesystem::path& game_folder,
                                                    std::span<const FileEntry> files,
                                                    const StopCheck& stop,
                                                    DigestMemo* memo = nullptr);

}  // namespace brimhold
