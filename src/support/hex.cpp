#include "support/hex.hpp"

namespace brimhold {
namespace {

int lowercase_hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 0x0f]);
  }
  return text;
}

Result<Digest> decode_sha256_hex(std::string_view text) {
  Digest bytes{};
  if (text.size() != bytes.size() * 2) {
    return fail("Expected a lowercase SHA-256 or key hex value");
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = lowercase_hex_value(text[2 * i]);
    int low = lowercase_hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return fail("Expected a lowercase SHA-256 or key hex value");
    }
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace brimhold
