#include "support/base64.hpp"

#include <sodium.h>

#include <array>

#include "support/sodium.hpp"

namespace brimhold {
namespace {

constexpr std::uint8_t INVALID = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(INVALID);
  constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto DECODE = make_decode_table();

std::uint32_t value_of(char c) {
  return DECODE[static_cast<unsigned char>(c)];
}

}  // namespace

// Decoded here rather than with sodium_base642bin, which reads the same strict form but runs
// in constant time at a fraction of the speed; envelopes of 2 MiB are decoded on every read.
// The tests compare both on the same inputs.
Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail("Invalid Base64: expected the standard alphabet with padding and nothing else");
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  std::string bytes(text.size() / 4 * 3 - padding, '\0');
  const std::size_t full_groups = text.size() / 4 - (padding > 0 ? 1 : 0);
  std::uint32_t invalid = 0;
  char* out = bytes.data();
  const char* in = text.data();
  for (std::size_t group = 0; group < full_groups; ++group, in += 4, out += 3) {
    const std::uint32_t a = value_of(in[0]), b = value_of(in[1]), c = value_of(in[2]),
                        d = value_of(in[3]);
    invalid |= a | b | c | d;
    const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
  }
  if (padding > 0) {
    // The last group: "xx==" spells one byte, "xxx=" two; the bits left over must be zero.
    const std::uint32_t a = value_of(in[0]), b = value_of(in[1]);
    const std::uint32_t c = padding == 1 ? value_of(in[2]) : 0;
    invalid |= a | b | c;
    const std::uint32_t bits = a << 18 | b << 12 | c << 6;
    out[0] = static_cast<char>(bits >> 16);
    if (padding == 1) {
      out[1] = static_cast<char>(bits >> 8);
    }
    const std::uint32_t unused = padding == 1 ? (bits & 0xff) : (bits & 0xffff);
    if (unused != 0) {
      invalid = INVALID;
    }
  }
  // Every valid character has a value below 64; INVALID has the high bits set.
  if ((invalid & 0xc0) != 0) {
    return fail("Invalid Base64: expected the standard alphabet with padding and nothing else");
  }
  return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(size, '\0');
  sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(size - 1);  // the terminating zero
  return text;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace brimhold
