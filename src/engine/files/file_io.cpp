/*
 * Gives whole-range reads, writes and hashing on top of the platform layer's file calls, which may
 * move fewer bytes than asked. Hashing goes through the exact read, so a range that ends early
 * becomes an error and never a digest of fewer bytes.
 */
#include "engine/files/file_io.hpp"

#include <algorithm>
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
    // The request is never empty here, so 0 means the file has ended.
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

std::pair<std::uint64_t, std::uint64_t> identity_fields(const platform::FileIdentity& identity) {
  // With a zero upper half the xor changes nothing: {5, 0} is recorded as 5. The multiplier is
  // odd, so two files that differ only in the upper half still get different values. Numbers that
  // differ in both halves can collide, so equal fields are not full proof of the same file.
  return {identity.volume, identity.file[0] ^ (identity.file[1] * 0x9e3779b97f4a7c15ULL)};
}

}  // namespace brimhold::engine
