#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/error.hpp"

namespace brimhold::platform {

enum class FileKind : std::uint8_t {
  Regular,
  Directory,
  // A symbolic link or any other entry that stands for another name.
  Link,
  // Pipes, sockets, devices.
  Other,
};

struct FileAttributes {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
};

// The attributes of `path` itself; a link at `path` is reported as a link, not followed.
// Empty when nothing exists there (or a component on the way is not a folder). Any other
// failure carries the system's reason.
Result<std::optional<FileAttributes>> attributes_without_following(
    const std::filesystem::path& path);

// The attributes of what `path` leads to, links followed. A missing file is a failure with the
// system's reason like any other.
Result<FileAttributes> attributes_following(const std::filesystem::path& path);

}  // namespace brimhold::platform
