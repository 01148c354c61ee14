/*
 * Decodes values from memory or a file range through one path: the fixed-width and varint readers
 * end in bytes(), which copies from `window_` and calls refill() when that runs dry. The first
 * error stays set, and later reads then give zeros or empty text, so a caller can decode several
 * fields before checking failed().
 */
#include "engine/format/byte_codec.hpp"

#include <algorithm>
#include <cstring>

#include "engine/files/file_io.hpp"

namespace brimhold::engine {

ByteReader::ByteReader(std::span<const std::uint8_t> bytes)
    : remaining_(bytes.size()), window_(bytes) {}

// Only a pointer to the file is kept, so it must outlive the reader. The buffer is at least one
// byte, since an empty one would leave bytes() looping without progress.
ByteReader::ByteReader(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                       std::size_t buffer_bytes)
    : file_(&file),
      buffer_bytes_(std::max<std::size_t>(buffer_bytes, 1)),
      file_offset_(offset),
      unread_(length),
      remaining_(length) {}

bool ByteReader::refill() {
  if (file_ == nullptr || unread_ == 0) {
    return false;
  }
  if (storage_.empty()) {
    storage_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(buffer_bytes_, unread_)));
  }
  // Sized from what the file still holds of the range: `remaining_` also counts bytes the read
  // in progress has already taken from the buffer.
  std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(storage_.size(), unread_));
  auto read = read_exact_at(*file_, file_offset_, std::span(storage_.data(), chunk),
                            "Unexpected end of file");
  if (!read) {
    error_ = read.error();
    return false;
  }
  file_offset_ += chunk;
  unread_ -= chunk;
  window_ = std::span(storage_.data(), chunk);
  return true;
}

void ByteReader::bytes(std::span<std::uint8_t> out) {
  if (failed()) {
    std::ranges::fill(out, 0);
    return;
  }
  // Checked before copying, so a request that is too long takes nothing from the range.
  if (out.size() > remaining_) {
    error_ = Error("Unexpected end of data");
    std::ranges::fill(out, 0);
    return;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    if (window_.empty() && !refill()) {
      // Clears the whole output, including bytes already copied, so a failed read never leaves a
      // partial value.
      std::ranges::fill(out, 0);
      return;
    }
    std::size_t take = std::min(window_.size(), out.size() - done);
    std::memcpy(out.data() + done, window_.data(), take);
    window_ = window_.subspan(take);
    done += take;
  }
  remaining_ -= out.size();
}

std::uint64_t ByteReader::little_endian(int width) {
  std::uint8_t raw[8] = {};
  bytes(std::span(raw, static_cast<std::size_t>(width)));
  std::uint64_t value = 0;
  // Starts from the highest byte: 34 12 in hex gives 0x12, then 0x1234.
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | raw[i];
  }
  return value;
}

std::uint8_t ByteReader::u8() {
  return static_cast<std::uint8_t>(little_endian(1));
}
std::uint16_t ByteReader::u16() {
  return static_cast<std::uint16_t>(little_endian(2));
}
std::uint32_t ByteReader::u32() {
  return static_cast<std::uint32_t>(little_endian(4));
}
std::uint64_t ByteReader::u64() {
  return little_endian(8);
}

std::uint64_t ByteReader::varint() {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const std::uint8_t byte = u8();
    if (failed()) {
      return 0;
    }
    const std::uint64_t bits = byte & 0x7f;
    // The tenth byte, at shift 63, has room for one bit only. AC 02 in hex gives 44 + (2 << 7) =
    // 300, while 80 00 is refused as a longer form of 0.
    if ((shift == 63 && bits > 1) || (shift > 0 && byte == 0)) {
      break;
    }
    value |= bits << shift;
    if ((byte & 0x80) == 0) {
      return value;
    }
  }
  error_ = Error("Invalid number");
  return 0;
}

Digest ByteReader::digest_value() {
  Digest digest{};
  bytes(digest);
  return digest;
}

std::string ByteReader::text(std::size_t length) {
  if (failed()) {
    return {};
  }
  // Checked before the string is allocated, so a corrupt length cannot request memory beyond the
  // bytes left.
  if (length > remaining_) {
    error_ = Error("Unexpected end of data");
    return {};
  }
  std::string value(length, '\0');
  bytes(std::span(reinterpret_cast<std::uint8_t*>(value.data()), length));
  return value;
}

}  // namespace brimhold::engine
