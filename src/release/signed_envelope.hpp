#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace brimhold {

// Opens a signed envelope {"payload", "signature"} of at most MAX_RELEASE_METADATA_BYTES and
// returns the payload's exact bytes once the publisher's Ed25519 signature over them has been
// verified strictly; nothing of the payload is looked at before. The failures and their order
// are those of the game's release record (the payload bound at MAX_RELEASE_PAYLOAD_BYTES).
Result<std::string> open_signed_envelope(std::string_view metadata,
                                         std::span<const std::uint8_t, 32> publisher_key);

// The validity interval of a signed record: `expires_at` after `published_at` by at most
// MAX_VALIDITY_SECONDS ("Invalid release validity interval"), and with the clock `now` given,
// published no more than CLOCK_SKEW_SECONDS ahead of it ("Release metadata is dated in the
// future. Check the computer clock") and not expired ("Release metadata expired. Connect to the
// internet and check for a new release").
Status check_release_validity(std::uint64_t published_at, std::uint64_t expires_at,
                              std::optional<std::uint64_t> now);

}  // namespace brimhold
