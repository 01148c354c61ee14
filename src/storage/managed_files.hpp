#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/progress.hpp"

// The only ways the launcher reads, writes, hashes or lists files inside a managed
// installation. Nothing there may be a link, reads are bounded, state files are replaced
// atomically and long hashes stop when the player pauses.
namespace brimhold {

// One read of a hash.
inline constexpr std::size_t HASH_BUFFER_BYTES = 1'048'576;
// Files `collect_files` accepts in one list; one more fails.
inline constexpr std::size_t MAX_WALK_FILES = 100'001;

// Fails when `path` itself or any existing folder on the way to it is a link. Parts of the
// path that do not exist yet are fine.
Status refuse_links_in_path(const std::filesystem::path& path);

// Whether anything may be at `path` itself, links not followed: false only when the system
// reports that nothing is there. An entry that cannot be looked at (a fault of the disk,
// permissions) counts as present, so that the step that reads, moves or removes it next reports
// the system's reason instead of taking it for absent.
bool may_be_present(const std::filesystem::path& path);

// The whole file, which must be a regular file of at most `limit` bytes.
Result<std::string> read_file_bounded(const std::filesystem::path& path, std::uint64_t limit);

// Replaces `target` with `bytes` through the sibling "." + name + ".writing", flushed to the
// disk before and after the move, so a crash leaves either the old or the new content.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// SHA-256 of a regular file as 64 lowercase hexadecimal digits, read in chunks of
// HASH_BUFFER_BYTES. With a sink, a pause is honoured before the first chunk and after each.
Result<std::string> sha256_file(const std::filesystem::path& path,
                                const ProgressSink* sink = nullptr);
// The same through the caller's buffer (one per hashing thread); its size is the chunk size.
Result<std::string> sha256_file(const std::filesystem::path& path, const ProgressSink* sink,
                                std::span<std::uint8_t> buffer);

// Appends the full path of every file below `folder`, depth first in the system's order;
// folders themselves are not listed. Fails on any link inside and on more than MAX_WALK_FILES
// files in the list.
Status collect_files(const std::filesystem::path& folder,
                     std::vector<std::filesystem::path>& files);

// Fails when the tree below `folder` holds a link or more than MAX_WALK_FILES files.
Status check_tree_for_links(const std::filesystem::path& folder);
// The same for a folder of trees, such as `staging` (the staged game tree, the engine's
// checkpoints, the empty old tree): each folder in it is one tree with the limit of its own, so
// that a staged game of MAX_RELEASE_FILES files and its receipt stay within it beside the
// engine's files.
Status check_folder_trees_for_links(const std::filesystem::path& folder);

}  // namespace brimhold
