/*
 * Moves and hashes byte ranges of open files at explicit offsets, and packs a file identity into
 * two numbers. Both transfer loops repeat the platform call until the whole span is done. Both
 * hashing functions read through read_exact_at, so a range that ends early gives an error instead
 * of a digest of fewer bytes.
 */
#include "engine/files/file_io.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <vector>

#include "platform/file_at.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {

Status read_exact_at(const platform::File& file, std::uint64_t offset,
                     std::span<std::uint8_t> buffer, std::string_view short_message) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto got = platform::read_at(file, offset + done, buffer.subspan(done));
    if (!got) {
      return fail(std::move(got.error()));
    }
    // The span passed is never empty here, so zero means end of file; without this return the loop
    // would make no progress.
    if (*got == 0) {
      return fail(std::string(short_message));
    }
    done += *got;
  }
  return {};
}

Status write_all_at(const platform::File& file, std::uint64_t offset,
                    std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto put = platform::write_at(file, offset + done, bytes.subspan(done));
    if (!put) {
      return fail(std::move(put.error()));
    }
    done += *put;
  }
  return {};
}

Result<Digest> sha256_range(const platform::File& file, std::uint64_t offset,
                            std::uint64_t length) {
  constexpr std::uint64_t CHUNK_BYTES = 1 << 20;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(CHUNK_BYTES, length)));
  Sha256 hasher;
  while (length > 0) {
    auto chunk = std::span(buffer.data(), static_cast<std::size_t>(std::min(CHUNK_BYTES, length)));
    if (auto read = read_exact_at(file, offset, chunk, "Unexpected end of file"); !read) {
      return fail(read.error());
    }
    hasher.update(chunk);
    offset += chunk.size();
    length -= chunk.size();
  }
  return hasher.finish();
}

Result<Digest> sha256_range_reading_ahead(const platform::File& file, std::uint64_t offset,
                                          std::uint64_t length) {
  constexpr std::uint64_t PART_BYTES = 4 << 20;
  if (length <= PART_BYTES) {
    return sha256_range(file, offset, length);
  }
  std::array<std::vector<std::uint8_t>, 2> parts;
  const auto read_part = [&file](std::vector<std::uint8_t>& part, std::uint64_t at,
                                 std::uint64_t bytes) {
    part.resize(static_cast<std::size_t>(bytes));
    return read_exact_at(file, at, part, "Unexpected end of file");
  };
  Sha256 hasher;
  std::size_t current = 0;
  std::uint64_t bytes = PART_BYTES;
  if (auto read = read_part(parts[current], offset, bytes); !read) {
    return fail(read.error());
  }
  while (true) {
    offset += bytes;
    length -= bytes;
    bytes = std::min(PART_BYTES, length);
    std::future<Status> next;
    if (bytes > 0) {
      // std::async copies its arguments, so std::ref is needed for the read to fill the shared
      // buffer. A 10 MiB range goes as 4, 4 and 2 MiB, after which `bytes` is 0 and no task
      // starts.
      next = std::async(std::launch::async, read_part, std::ref(parts[1 - current]), offset, bytes);
    }
    hasher.update(parts[current]);
    if (bytes == 0) {
      return hasher.finish();
    }
    // Waiting before the swap ensures the next part is complete before it is hashed, and that its
    // buffer has no writer left.
    if (auto read = next.get(); !read) {
      return fail(read.error());
    }
    current = 1 - current;
  }
}

std::pair<std::uint64_t, std::uint64_t> identity_fields(const platform::FileIdentity& identity) {
  // When file[1] is 0 the product is 0 and file[0] passes unchanged.
  return {identity.volume, identity.file[0] ^ (identity.file[1] * 0x9e3779b97f4a7c15ULL)};
}

}  // namespace brimhold::engine
