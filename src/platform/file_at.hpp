#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// Reads and writes at a given offset of an open file. Several threads may read one file at
// once. Failures carry only the system's reason.

// Reads up to `buffer.size()` bytes at `offset`; 0 means the file ends there.
Result<std::size_t> read_at(const File& file, std::uint64_t offset, std::span<std::uint8_t> buffer);
// Writes some of `bytes` at `offset`; how many were written.
Result<std::size_t> write_at(const File& file, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes);

}  // namespace brimhold::platform
