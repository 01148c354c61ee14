#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/error.hpp"

namespace brimhold::platform {

// Which file a name leads to, whatever the name: two names with the same identity are the same
// file (a hard link, a bind mount or another mount of the same volume, another letter case on a
// volume that ignores case). On POSIX systems the device and inode numbers; on Windows the
// volume serial number and the file ID.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint64_t, 2> file{};

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` leads to, links followed. Empty when nothing is found there
// (the file, or a folder on the way, does not exist); any other failure carries the system's
// reason.
Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path);

}  // namespace brimhold::platform
