#pragma once

#include <sys/statfs.h>

namespace brimhold::platform {

// Whether a volume is served through FUSE (exFAT and NTFS drives shared with Windows often
// are). Such file systems never hear of syncfs, and may number one file differently under
// each name it was looked up by.
inline bool is_fuse_volume(const struct statfs& volume) {
  constexpr decltype(statfs::f_type) FUSE_MAGIC = 0x65735546;
  return volume.f_type == FUSE_MAGIC;
}

}  // namespace brimhold::platform
