/*
 * Turns envelope text into payload bytes that the publisher key vouches for, and separately judges
 * a record's dates. Opening goes from the size limit through JSON and Base64 to the signature
 * check, and the bytes are returned only after that check succeeds. The dates are inside the
 * payload, so their check can come only once the opened bytes have been parsed.
 */
#include "release/signed_envelope.hpp"

#include <fmt/format.h>

#include <limits>

#include "release/release_json.hpp"
#include "release/release_limits.hpp"
#include "support/base64.hpp"
#include "support/ed25519.hpp"

namespace brimhold {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Stops at the largest 64-bit value instead of wrapping; a wrapped sum would be small and make an
// ordinary publication time look like the future.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

Result<std::string> open_signed_envelope(std::string_view metadata,
                                         std::span<const std::uint8_t, 32> publisher_key) {
  // Bounds the input before the JSON reader works on it.
  if (metadata.size() > MAX_RELEASE_METADATA_BYTES) {
    return fail("Release metadata is too large");
  }
  auto envelope = with_context(read_envelope_json(metadata), "Read signed release envelope");
  if (!envelope) {
    return fail(std::move(envelope.error()));
  }
  auto payload = with_context(decode_base64(envelope->payload), "Decode signed release payload");
  if (!payload) {
    return fail(std::move(payload.error()));
  }
  if (payload->size() > MAX_RELEASE_PAYLOAD_BYTES) {
    return fail("Release payload is too large");
  }
  auto signature = with_context(decode_base64(envelope->signature), "Decode release signature");
  if (!signature) {
    return fail(std::move(signature.error()));
  }
  if (signature->size() != ED25519_SIGNATURE_BYTES) {
    return fail(Error(fmt::format("Ed25519 signature must be {} bytes, not {}",
                                  ED25519_SIGNATURE_BYTES, signature->size()))
                    .context("Read publisher signature"));
  }
  if (auto key = load_ed25519_public_key(publisher_key); !key) {
    return fail(std::move(key.error()));
  }
  // The signature covers the decoded payload, not its Base64 text, so these same bytes are what
  // the caller receives.
  if (auto verified = verify_ed25519(publisher_key, *payload, as_bytes(*signature)); !verified) {
    return fail(std::move(verified.error())
                    .context("Release signature is not from the trusted Brimhold publisher"));
  }
  return std::string(std::move(*payload));
}

Status check_release_validity(std::uint64_t published_at, std::uint64_t expires_at,
                              std::optional<std::uint64_t> now) {
  // The order matters: the first test ensures that the subtraction cannot wrap below zero. The
  // longest span accepted is 10,368,000 seconds, or 120 days.
  if (expires_at <= published_at || expires_at - published_at > MAX_VALIDITY_SECONDS) {
    return fail("Invalid release validity interval");
  }
  if (now) {
    // With the clock at 1,000, a publication at 1,600 passes and one at 1,601 fails, while an
    // expiry at 1,000 already counts as expired.
    if (published_at > saturating_add(*now, CLOCK_SKEW_SECONDS)) {
      return fail("Release metadata is dated in the future. Check the computer clock");
    }
    if (expires_at <= *now) {
      return fail("Release metadata expired. Connect to the internet and check for a new release");
    }
  }
  return {};
}

}  // namespace brimhold
