#pragma once

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// Gives the new, empty file `target` the whole content of `source` as a copy-on-write clone:
// both files then share the same blocks on the disk until either is written, and nothing is
// read or written to make it. `target` must be open for writing. False, with `target` left
// empty, where the volume offers no such clone of these two (a file system without shared
// blocks, another volume); other failures carry the system's reason.
Result<bool> clone_file(const File& source, const File& target);

}  // namespace brimhold::platform
