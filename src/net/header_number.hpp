#pragma once

#include <cstdint>
#include <string_view>

#include "support/error.hpp"

namespace brimhold {

// A header value as text: visible ASCII characters, spaces and tabs only, else "failed to
// convert header to a str".
Result<std::string_view> header_text(std::string_view value);

// An unsigned 64-bit decimal number: digits only, one optional leading "+", no spaces. Fails
// with "cannot parse integer from empty string", "invalid digit found in string" or "number too
// large to fit in target type".
Result<std::uint64_t> parse_decimal_u64(std::string_view text);

// A header value read as such a number: header_text first, then parse_decimal_u64.
Result<std::uint64_t> parse_header_number(std::string_view value);

}  // namespace brimhold
