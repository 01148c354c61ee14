/*
 * Checks a header's characters first and its digits second, stopping at the first fault.
 */
#include "net/header_number.hpp"

namespace brimhold {

// The result views the caller's bytes, which must outlive it.
Result<std::string_view> header_text(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte > 0x7e) && byte != '\t') {
      return fail("failed to convert header to a str");
    }
  }
  return value;
}

Result<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) {
    return fail("cannot parse integer from empty string");
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone "+" is reported as an invalid digit, not as an empty string.
    if (text.empty()) {
      return fail("invalid digit found in string");
    }
  }
  // Left to right, so whichever fault comes first decides the message.
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return fail("invalid digit found in string");
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently: after
    // 1844674407370955161 a 5 still fits and gives UINT64_MAX, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return fail("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

Result<std::uint64_t> parse_header_number(std::string_view value) {
  auto text = header_text(value);
  if (!text) {
    return fail(std::move(text.error()));
  }
  return parse_decimal_u64(*text);
}

}  // namespace brimhold
