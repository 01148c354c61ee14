#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// Reads exactly `buffer.size()` bytes at `offset`; reaching the end of the file first fails with
// `short_message`. Other failures carry the system's reason.
Status read_exact_at(const platform::File& file, std::uint64_t offset,
                     std::span<std::uint8_t> buffer, std::string_view short_message);

// Writes every byte at `offset`, resuming short writes.
Status write_all_at(const platform::File& file, std::uint64_t offset,
                    std::span<const std::uint8_t> bytes);

// SHA-256 of `length` bytes at `offset`; the range ending early fails with "Unexpected end of
// file".
Result<Digest> sha256_range(const platform::File& file, std::uint64_t offset, std::uint64_t length);
// The same, reading the next part of a long range on a second thread while this one hashes the
// part before: the digest of a long range takes the time of the hash alone, not that of the
// reads as well.
Result<Digest> sha256_range_reading_ahead(const platform::File& file, std::uint64_t offset,
                                          std::uint64_t length);

// The two 64-bit fields a file's identity is recorded in: its volume, and its file number (a
// 128-bit one folded into 64 bits; one that fits, as every POSIX one and NTFS's do, is kept).
std::pair<std::uint64_t, std::uint64_t> identity_fields(const platform::FileIdentity& identity);

}  // namespace brimhold::engine
