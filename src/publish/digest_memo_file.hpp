#pragma once

#include <filesystem>
#include <optional>

#include "engine/pack/game_tree.hpp"
#include "support/error.hpp"

// The digests of a game folder's files that one release read, kept on the publisher's machine
// so that the next release of the same folder reads only the files that changed since (see
// `engine::ScanMemo` for when a remembered digest is taken). One file per game folder, in the
// user's local data folder, never in the content tree the server serves. The digest of the full
// package last published into a content tree is kept in the same kind of file (see
// package_memo.hpp).

namespace brimhold::publish {

// Where the digests of `game_folder` are kept: a name made from its absolute path with links
// resolved.
Result<std::filesystem::path> digest_memo_path(const std::filesystem::path& game_folder);

// Where the digest of the package last published into `content_root` is kept: a name made the
// same way, in a folder of its own.
Result<std::filesystem::path> package_memo_path(const std::filesystem::path& content_root);

// What a memo keeps of the regular file at `path` to tell that it still holds the same bytes; a
// link there is not followed. Empty for anything but a regular file, or when it cannot be looked
// at.
std::optional<engine::FileStamp> regular_file_stamp_at(const std::filesystem::path& path);

// The digests kept in `file`; empty when there is none, or when it cannot be read or fails its
// own digest (the files are then read again).
engine::DigestMemo read_digest_memo(const std::filesystem::path& file);

// Replaces `file` with `memo`, creating its folder when missing. It is not flushed to the disk:
// a memo a crash damages fails its own digest and is ignored.
Status write_digest_memo(const std::filesystem::path& file, const engine::DigestMemo& memo);

}  // namespace brimhold::publish
