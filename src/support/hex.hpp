#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace brimhold {

using Digest = std::array<std::uint8_t, 32>;

// Lowercase hexadecimal text of `bytes`.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Exactly 64 lowercase hexadecimal digits to the 32 bytes they spell, first pair first.
// Fails with "Expected a lowercase SHA-256 or key hex value".
Result<Digest> decode_sha256_hex(std::string_view text);

}  // namespace brimhold
