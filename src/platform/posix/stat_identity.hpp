/*
 * Identifies a file by its device and inode numbers, which hard links to one file share.
 */
#pragma once

#include <sys/stat.h>

#include "platform/file_identity.hpp"

namespace brimhold::platform {

inline FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{.volume = static_cast<std::uint64_t>(info.st_dev),
                      .file = {static_cast<std::uint64_t>(info.st_ino), 0}};
}

}  // namespace brimhold::platform
