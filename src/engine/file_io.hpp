#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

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

}  // namespace brimhold::engine
