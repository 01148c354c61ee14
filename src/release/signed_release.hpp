#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// Authenticates a release envelope against the trusted publisher key and enforces every rule a
// release must satisfy, stopping at the first failure. `now` (seconds since the Unix epoch) is
// given when the envelope was just fetched, and left out for an envelope read back from the
// installation, so that a stored record that has expired since still reads. The result carries
// the envelope and the signed payload bytes exactly as read.
Result<Release> read_signed_release(std::string_view metadata,
                                    std::span<const std::uint8_t, 32> publisher_key,
                                    std::optional<std::uint64_t> now,
                                    std::uint64_t minimum_sequence);

// SHA-256 of the release's signed payload bytes, as 64 lowercase hexadecimal digits: the
// identity of its exact signed content.
std::string release_payload_hash(const Release& release);

}  // namespace brimhold
