#include "support/hex.hpp"

#include <array>

namespace brimhold {
namespace {

constexpr std::uint8_t NOT_HEX = 0xff;

// The value of each lowercase hexadecimal digit, NOT_HEX for every other byte. A table rather
// than comparisons: digits and letters alternate unpredictably in a digest.
constexpr std::array<std::uint8_t, 256> make_hex_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(NOT_HEX);
  for (int digit = 0; digit < 10; ++digit) {
    values['0' + digit] = static_cast<std::uint8_t>(digit);
  }
  for (int letter = 0; letter < 6; ++letter) {
    values['a' + letter] = static_cast<std::uint8_t>(10 + letter);
  }
  return values;
}

constexpr auto HEX_VALUES = make_hex_values();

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
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t high = HEX_VALUES[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t low = HEX_VALUES[static_cast<unsigned char>(text[2 * i + 1])];
    invalid |= high | low;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0f));
  }
  // Every digit's value is below 16; NOT_HEX has the high bits set.
  if ((invalid & 0xf0) != 0) {
    return fail("Expected a lowercase SHA-256 or key hex value");
  }
  return bytes;
}

}  // namespace brimhold
