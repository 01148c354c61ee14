#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// Builds a little-endian record in memory.
class ByteWriter {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void u16(std::uint16_t value) { little_endian(value, 2); }
  void u32(std::uint32_t value) { little_endian(value, 4); }
  void u64(std::uint64_t value) { little_endian(value, 8); }
  void bytes(std::span<const std::uint8_t> value) {
    bytes_.append(reinterpret_cast<const char*>(value.data()), value.size());
  }
  // A text preceded by its length as u16.
  void short_text(std::string_view value) {
    u16(static_cast<std::uint16_t>(value.size()));
    bytes_.append(value);
  }
  // An unsigned LEB128 number: seven bits a byte, lowest first, the high bit set on every byte
  // but the last. Values below 128 take one byte.
  void varint(std::uint64_t value) {
    while (value >= 0x80) {
      bytes_.push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    }
    bytes_.push_back(static_cast<char>(value));
  }
  // A text preceded by its length as a varint.
  void varint_text(std::string_view value) {
    varint(value.size());
    bytes_.append(value);
  }

  const std::string& data() const { return bytes_; }
  std::span<const std::uint8_t> span() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  void little_endian(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
  }

  std::string bytes_;
};

// Reads little-endian values from a byte range, either in memory or in an open file (through a
// bounded buffer). The first problem (the range ends early, or the file cannot be read) makes
// the reader fail for good: later reads yield zeros, and `error()` tells what went wrong first.
// Callers check `failed()` before trusting values.
class ByteReader {
 public:
  static constexpr std::size_t FILE_BUFFER_BYTES = 1 << 20;

  explicit ByteReader(std::span<const std::uint8_t> bytes);
  ByteReader(const platform::File& file, std::uint64_t offset, std::uint64_t length,
             std::size_t buffer_bytes = FILE_BUFFER_BYTES);

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  // An unsigned LEB128 number as ByteWriter::varint writes it. A number of more than 64 bits,
  // or one written longer than it needs (a last byte of zero after the first), fails the reader
  // with "Invalid number": every value has exactly one encoding.
  std::uint64_t varint();
  void bytes(std::span<std::uint8_t> out);
  Digest digest_value();
  // A text of exactly `length` bytes.
  std::string text(std::size_t length);

  std::uint64_t remaining() const { return remaining_; }
  bool failed() const { return error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::uint64_t little_endian(int width);
  bool refill();

  const platform::File* file_ = nullptr;
  std::size_t buffer_bytes_ = 0;
  std::uint64_t file_offset_ = 0;
  std::uint64_t unread_ = 0;     // bytes of the range not yet read from the file
  std::uint64_t remaining_ = 0;  // bytes of the range not yet handed out
  std::vector<std::uint8_t> storage_;
  std::span<const std::uint8_t> window_;  // buffered bytes not yet handed out
  std::optional<Error> error_;
};

}  // namespace brimhold::engine
