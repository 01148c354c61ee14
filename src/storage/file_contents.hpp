#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file.hpp"
#include "support/error.hpp"

// Reading and replacing whole files by path, links followed: the steps the managed file
// operations (managed_files.hpp) put their rules around, and what the publisher's tool uses for
// the files it reads and writes.
namespace brimhold {

// Reads `file` from where it stands until its end or until `most` bytes were read, whichever
// comes first. `expected` is the size the caller knows of (room is made for it up front).
Result<std::string> read_at_most(platform::File& file, std::uint64_t expected, std::uint64_t most);

enum class Durability : std::uint8_t {
  // The bytes reach the disk before the move, and the move before the call returns.
  Flushed,
  // Nothing waits for the disk: after a crash the target may be the old file, the new one or
  // neither whole.
  Unflushed,
};

// Writes `bytes` into `temporary` (made, or emptied when it exists), closes it and moves it over
// `target`. A failed move fails with "Could not commit <target>: <reason>". On every failure
// `temporary` stays as it is, for the caller to reuse or remove.
Status replace_through(const std::filesystem::path& temporary, const std::filesystem::path& target,
                       std::string_view bytes, Durability durability);

}  // namespace brimhold
