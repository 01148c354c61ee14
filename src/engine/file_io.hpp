#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// Flags for opening anything the engine is handed or finds (packages, signature files, old
// files, checkpoint records, earlier output): the open never waits for a peer, so a FIFO or
// device in a file's place cannot stall the engine, and the caller then refuses anything but a
// regular file. On a regular file the flag changes nothing.
inline constexpr int OPEN_WITHOUT_WAITING = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Reads exactly `buffer.size()` bytes at `offset`; reaching the end of the file first fails with
// `short_message`. Interrupted reads are resumed; other failures carry the system's reason.
Status read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer,
                     std::string_view short_message);

// Reads up to `buffer.size()` bytes from the current position; 0 means end of file.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);

// Writes every byte at the current position, resuming interrupted and short writes.
Status write_all(int fd, std::span<const std::uint8_t> bytes);
Status write_all(int fd, std::string_view bytes);

// Writes every byte at `offset`.
Status write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// SHA-256 of `length` bytes at `offset`; the range ending early fails with "Unexpected end of
// file".
Result<Digest> sha256_range(int fd, std::uint64_t offset, std::uint64_t length);

// The status of an open file.
Result<struct stat> stat_fd(int fd);

// Whether syncfs on the file system holding `fd` makes what was written there durable. The
// kernel's own file systems write everything out; FUSE ones (ntfs-3g or exFAT drives shared with
// Windows, say) never hear of it, so there each file and folder must be flushed by itself.
Result<bool> syncfs_is_durable(int fd);

}  // namespace brimhold::engine
