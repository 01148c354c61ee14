#pragma once

#include <cstdint>
#include <span>

#include "engine/format/package_format.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// The rules every package index obeys, whatever its layout.

// Adds `value` to `total` when the sum stays within `limit`; false (and `total` unchanged)
// otherwise.
bool add_within(std::uint64_t& total, std::uint64_t value, std::uint64_t limit);

// Checks an entry whose method is one of the three: its size within the limit, its old file's
// path a game path (Copy and Delta), a Copy as large as its old file and without frames, a Delta
// not empty, and its frames: each of a valid size, a Delta's window inside its old file and
// within the window limit, and together producing exactly the file's size.
Status check_entry(const PackageEntry& entry, std::span<const Frame> frames);

// Checks an entry that is a member of a frame group, as `check_entry` does apart from the frames:
// its size, its old file's path, and that it is small enough to share a frame.
Status check_group_member(const PackageEntry& entry);

// Checks what is left once the last entry is read: the frames counted and stored, the data
// region used exactly, no bytes after the last entry (`unread`), and the tree's paths together
// (no collisions, no file named like a folder).
Status check_index_totals(const PackageIndex& index, std::uint32_t frame_count,
                          std::uint64_t data_used, std::uint64_t data_bytes, std::uint64_t unread);

}  // namespace brimhold::engine
