/*
 * Sorts a stat record into a file kind and size; Link can appear only for records taken without
 * following links, as lstat does.
 */
#pragma once

#include <sys/stat.h>

#include "platform/attributes.hpp"

namespace brimhold::platform {

inline FileAttributes attributes_of(const struct stat& info) {
  FileKind kind = FileKind::Other;
  if (S_ISLNK(info.st_mode)) {
    kind = FileKind::Link;
  } else if (S_ISDIR(info.st_mode)) {
    kind = FileKind::Directory;
  } else if (S_ISREG(info.st_mode)) {
    kind = FileKind::Regular;
  }
  return FileAttributes{kind, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace brimhold::platform
