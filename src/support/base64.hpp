#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace brimhold {

// Strict standard Base64 (RFC 4648 section 4): the standard alphabet, the closing "=" padding
// required, no whitespace or line breaks, unused trailing bits zero, and the whole text consumed.
Result<std::string> decode_base64(std::string_view text);

// Standard Base64 with padding, the form decode_base64 reads.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

}  // namespace brimhold
