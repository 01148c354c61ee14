#pragma once

#include <filesystem>

#include "engine/game_tree.hpp"
#include "support/error.hpp"

// The digests of a game folder's files that one release read, kept on the publisher's machine
// so that the next release of the same folder reads only the files that changed since (see
// `engine::ScanMemo` for when a remembered digest is taken). One file per game folder, in the
// user's local data folder, never in the content tree the server serves.

namespace brimhold::publish {

// Where the digests of `game_folder` are kept: a name made from its absolute path with links
// resolved.
Result<std::filesystem::path> digest_memo_path(const std::filesystem::path& game_folder);

// The digests kept in `file`; empty when there is none, or when it cannot be read or fails its
// own digest (the files are then read again).
engine::DigestMemo read_digest_memo(const std::filesystem::path& file);

// Replaces `file` with `memo`, creating its folder when missing.
Status write_digest_memo(const std::filesystem::path& file, const engine::DigestMemo& memo);

}  // namespace brimhold::publish
