/*
 * Turns arbitrary bytes into well-formed UTF-8 in one pass. The lead byte picks a shape, the bytes
 * after it are matched against that shape, and the matched run is either copied or replaced by a
 * single U+FFFD. Each round consumes at least one byte, so the loop ends.
 */
#include "storage/utf8_text.hpp"

#include <cstdint>

namespace brimhold {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct SequenceShape {
  std::size_t length;  // 0: the byte cannot start a sequence
  std::uint8_t second_low;
  std::uint8_t second_high;
};

// Well-formed UTF-8 as Unicode tabulates it: the lead byte fixes the length and the range of
// the second byte; every later byte is 0x80..0xBF.
SequenceShape shape_of(std::uint8_t lead) {
  if (lead < 0x80) {
    return {1, 0, 0};
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {2, 0x80, 0xBF};
  }
  // A lower second byte would make an overlong form of a shorter sequence; the same goes for 0xF0.
  if (lead == 0xE0) {
    return {3, 0xA0, 0xBF};
  }
  // A second byte of 0xA0 or above would encode a surrogate.
  if (lead == 0xED) {
    return {3, 0x80, 0x9F};
  }
  if (lead >= 0xE1 && lead <= 0xEF) {
    return {3, 0x80, 0xBF};
  }
  if (lead == 0xF0) {
    return {4, 0x90, 0xBF};
  }
  if (lead >= 0xF1 && lead <= 0xF3) {
    return {4, 0x80, 0xBF};
  }
  // A second byte of 0x90 or above would pass U+10FFFF.
  if (lead == 0xF4) {
    return {4, 0x80, 0x8F};
  }
  return {0, 0, 0};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    const SequenceShape shape = shape_of(lead);
    if (shape.length == 0) {
      text += REPLACEMENT;
      ++at;
      continue;
    }
    std::size_t good = 1;
    while (good < shape.length && at + good < bytes.size()) {
      const auto next = static_cast<std::uint8_t>(bytes[at + good]);
      const std::uint8_t low = good == 1 ? shape.second_low : std::uint8_t{0x80};
      const std::uint8_t high = good == 1 ? shape.second_high : std::uint8_t{0xBF};
      if (next < low || next > high) {
        break;
      }
      ++good;
    }
    if (good == shape.length) {
      text.append(bytes.substr(at, good));
    } else {
      text += REPLACEMENT;
    }
    // Only the matched bytes are skipped: E2 82 41 gives one U+FFFD for E2 82, then 41 is read
    // afresh as a lead and kept as "A".
    at += good;
  }
  return text;
}

}  // namespace brimhold
