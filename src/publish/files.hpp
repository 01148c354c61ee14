#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace brimhold::publish {

// The first `max_bytes` bytes of a regular file (all of it when it is shorter). Callers that
// need to tell "exactly at the limit" from "over it" ask for one byte more.
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::uint64_t max_bytes);

// Replaces `path` with `bytes` in one step: written and flushed beside it under a ".writing"
// name, then moved over it.
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// The same without waiting for the disk, for a file whose reader checks it against its own
// digest: after a crash it may be the old file, the new one or one that fails that check, and
// the reader takes each for what it is.
Status write_checked_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` with `bytes`, readable and writable by the owner only (mode 0600 from the
// moment it exists); fails when anything exists under that name, a link included.
Status create_private_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` with `bytes`; fails when anything exists under that name.
Status create_public_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brimhold::publish
