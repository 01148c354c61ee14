/*
 * Turns envelope text into a checked Release. The envelope is parsed, its payload and signature
 * are decoded, and the signature is verified before the payload is read as JSON. The header, the
 * artifacts and the file list are then checked in that order, and the first failure ends the read.
 * The exact bytes are stored in the release last, so a caller gets them only with a release that
 * passed every check.
 */
#include "release/signed_release.hpp"

#include <fmt/format.h>

#include <limits>
#include <unordered_set>

#include "release/artifact.hpp"
#include "release/release_files.hpp"
#include "release/release_json.hpp"
#include "release/release_limits.hpp"
#include "release/release_version.hpp"
#include "support/base64.hpp"
#include "support/ed25519.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

// The result points into `text`, which must outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  // Near the top of the 64-bit range a plain sum would wrap to a small number and make releases
  // look dated in the future.
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Schema, channel, protocol, sequence, validity interval and clock.
Status validate_release_header(const Release& release, std::optional<std::uint64_t> now,
                               std::uint64_t minimum_sequence) {
  if (release.schema_version != RELEASE_SCHEMA_VERSION || release.channel != RELEASE_CHANNEL) {
    return fail("Unsupported release channel or format");
  }
  if (release.protocol_version < MIN_PROTOCOL_VERSION ||
      release.protocol_version > MAX_PROTOCOL_VERSION) {
    return fail("This release needs a newer launcher");
  }
  // A sequence equal to the minimum is accepted, so the same release can be read again.
  if (release.sequence == 0 || release.sequence < minimum_sequence) {
    return fail("Release sequence is older than the trusted version");
  }
  // The first comparison keeps the subtraction from wrapping below zero. The longest interval
  // allowed, 10,368,000 seconds, is 120 days.
  if (release.expires_at <= release.published_at ||
      release.expires_at - release.published_at > MAX_VALIDITY_SECONDS) {
    return fail("Invalid release validity interval");
  }
  if (now) {
    // With a clock of 1000, a publication time of 1600 is accepted and 1601 is refused. Expiry has
    // no such allowance: 1001 is still valid and 1000 is expired.
    if (release.published_at > saturating_add(*now, CLOCK_SKEW_SECONDS)) {
      return fail("Release metadata is dated in the future. Check the computer clock");
    }
    if (release.expires_at <= *now) {
      return fail("Release metadata expired. Connect to the internet and check for a new release");
    }
  }
  return {};
}

// Version, the full package and its signature file, and the incremental packages.
Status validate_release_artifacts(const Release& release) {
  // Must come first, since the version is part of the directory each artifact is checked against.
  if (auto version = validate_release_version(release.version); !version) {
    return version;
  }
  if (auto full = validate_artifact(release.full, release.version); !full) {
    return full;
  }
  if (auto signature = validate_artifact(release.signature, release.version); !signature) {
    return signature;
  }
  if (artifact_file_name(release.full) != FULL_PACKAGE_NAME ||
      artifact_file_name(release.signature) != FULL_SIGNATURE_NAME) {
    return fail("Unexpected full-release artifact names");
  }
  if (release.patches.size() > MAX_PATCHES) {
    return fail("Too many patches in release");
  }
  // Holds views into the patches' own strings, which stay unchanged while the set is in use.
  std::unordered_set<std::string_view> from_versions;
  for (const Patch& patch : release.patches) {
    if (auto from = validate_release_version(patch.from_version); !from) {
      return from;
    }
    // insert reports false in `second` for a version already seen, so there is at most one patch
    // from each older version.
    if (patch.from_version == release.version || !from_versions.insert(patch.from_version).second) {
      return fail("Invalid or duplicate delta version");
    }
    if (auto artifact = validate_artifact(patch.patch, release.version); !artifact) {
      return artifact;
    }
    // The full package also ends in ".pwr", so it has to be ruled out by its path.
    if (!patch.patch.path.ends_with(".pwr") || patch.patch.path == release.full.path) {
      return fail("Invalid delta artifact name");
    }
  }
  return {};
}

}  // namespace

Result<Release> read_signed_release(std::string_view metadata,
                                    std::span<const std::uint8_t, 32> publisher_key,
                                    std::optional<std::uint64_t> now,
                                    std::uint64_t minimum_sequence) {
  // Bounds the work of parsing and decoding before anything about the text is known to be
  // authentic.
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
  // Base64 spends 4 characters on 3 bytes, so a payload at this limit takes 2,000,000 characters
  // and still fits in the metadata limit.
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
  // Only the outcome is used: an unusable key is reported as such, not as a signature mismatch.
  if (auto key = load_ed25519_public_key(publisher_key); !key) {
    return fail(std::move(key.error()));
  }
  if (auto verified = verify_ed25519(publisher_key, *payload, as_bytes(*signature)); !verified) {
    return fail(std::move(verified.error())
                    .context("Release signature is not from the trusted Brimhold publisher"));
  }
  // Parses the very bytes the signature was verified over.
  auto release = with_context(read_release_json(*payload), "Read authenticated release");
  if (!release) {
    return release;
  }
  if (auto header = validate_release_header(*release, now, minimum_sequence); !header) {
    return fail(std::move(header.error()));
  }
  if (auto artifacts = validate_release_artifacts(*release); !artifacts) {
    return fail(std::move(artifacts.error()));
  }
  if (auto files = validate_release_files(release->files, release->installed_bytes); !files) {
    return fail(std::move(files.error()));
  }
  release->envelope_bytes = std::string(metadata);
  // The payload is moved, not copied, so this must follow its last use.
  release->payload_bytes = std::move(*payload);
  return release;
}

// Covers the decoded payload, not the envelope, so the JSON layout around it does not change the
// hash.
std::string release_payload_hash(const Release& release) {
  return sha256_hex(release.payload_bytes);
}

}  // namespace brimhold
