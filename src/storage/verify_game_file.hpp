#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "release/release.hpp"
#include "storage/digest_memo.hpp"
#include "storage/stoppable_hash.hpp"
#include "support/error.hpp"

namespace brimhold {

// Checks one listed file of the game folder: reached without links, present, of the listed
// size (compared before any content is read), startable when it is the game executable, then
// of the listed digest. The hash goes through `buffer` and ends with the pause error when `stop`
// says so. A memo gives the digest of a file it knows unchanged (and learns every digest read).
Status verify_game_file(const std::filesystem::path& game_folder, const FileEntry& file,
                        std::span<std::uint8_t> buffer, const StopCheck& stop,
                        DigestMemo* memo = nullptr);

}  // namespace brimhold
