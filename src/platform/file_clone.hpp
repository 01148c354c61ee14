#pragma once

#include <cstdint>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// Gives the new, empty file `target` the whole content of `source` as a copy-on-write clone:
// both files then share the same blocks on the disk until either is written, and nothing is
// read or written to make it. `target` must be open for writing. False, with `target` left
// empty, where the volume offers no such clone of these two (a file system without shared
// blocks, another volume); other failures carry the system's reason.
Result<bool> clone_file(const File& source, const File& target);

// The size of the blocks a range clone on the volume of `file` works in: the offsets and the
// length of every range given to clone_range must be multiples of it. 0 where the volume is not
// known to share blocks between files; clone_range may still refuse a volume that reports one.
Result<std::uint64_t> clone_block_bytes(const File& file);

// Makes bytes [target_offset, target_offset + bytes) of `target` (open for writing) share the
// blocks of bytes [source_offset, source_offset + bytes) of `source`, without reading or
// writing them: `target` then holds those bytes of `source` as they are now, as a file of its
// own, and a later write to either file leaves the other as it was. The offsets and `bytes` are
// multiples of clone_block_bytes, and the source range lies inside `source`; `target` grows
// where the range ends past its end. False, with `target` unchanged, where the volume offers no
// such clone of these two files or ranges; other failures carry the system's reason.
Result<bool> clone_range(const File& source, std::uint64_t source_offset, const File& target,
                         std::uint64_t target_offset, std::uint64_t bytes);

}  // namespace brimhold::platform
