/*
 * Reads a file up to a byte limit, and replaces a file by writing a temporary one and moving it
 * into place.
 */
#include "storage/file_contents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "platform/path_text.hpp"

namespace brimhold {
namespace {

constexpr std::size_t READ_CHUNK_BYTES = 65'536;

// Moves `from` over `to` without flushing anything.
Status rename_unflushed(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The error-code form reports failure without throwing. A rename needs both paths on one file
  // system.
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) {
    return fail(error.message());
  }
  return {};
}

}  // namespace

Result<std::string> read_at_most(platform::File& file, std::uint64_t expected, std::uint64_t most) {
  std::string content;
  // With `most` at least 1, the sum never exceeds it, however large `expected` is: 100 and 1000
  // reserve 101 bytes, 5000 and 1000 reserve 1000.
  content.reserve(static_cast<std::size_t>(std::min(expected, most - 1) + 1));
  while (content.size() < most) {
    const std::size_t start = content.size();
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK_BYTES, most - start));
    content.resize(start + want);
    auto count =
        file.read(std::span(reinterpret_cast<std::uint8_t*>(content.data()) + start, want));
    if (!count) {
      return fail(std::move(count.error()));
    }
    // Trims the unfilled part. A short read just continues; only a count of zero means the end. A
    // result of exactly `most` bytes does not tell whether more follows.
    content.resize(start + *count);
    if (*count == 0) {
      break;
    }
  }
  return content;
}

Status replace_through(const std::filesystem::path& temporary, const std::filesystem::path& target,
                       std::string_view bytes, Durability durability) {
  const bool flushed = durability == Durability::Flushed;
  auto file = platform::create_for_writing(temporary);
  if (!file) {
    return fail(std::move(file.error()));
  }
  if (auto written = file->write_all(bytes); !written) {
    return written;
  }
  // Flushed before the move, or a crash could leave the target's name on content that never
  // reached the disk.
  if (flushed) {
    if (auto synced = file->sync(); !synced) {
      return synced;
    }
  }
  if (auto closed = file->close(); !closed) {
    return closed;
  }
  Status moved =
      flushed ? platform::move_replacing(temporary, target) : rename_unflushed(temporary, target);
  if (!moved) {
    return fail(
        fmt::format("Could not commit {}: {}", platform::path_text(target), moved.error().text()));
  }
  return {};
}

}  // namespace brimhold
