/*
 * Builds a release from envelope text in stages: the signature is verified, the payload parsed,
 * then the header, the artifacts and the game files are checked in that order. The first failure
 * ends the read, so a caller gets a release only when all stages pass. The raw envelope and
 * payload are attached last, and the payload hash is computed from those attached bytes.
 */
#include "release/signed_release.hpp"

#include <unordered_set>

#include "release/artifact.hpp"
#include "release/release_files.hpp"
#include "release/release_json.hpp"
#include "release/release_limits.hpp"
#include "release/release_version.hpp"
#include "release/signed_envelope.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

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
  // A sequence equal to the minimum passes, so a release already known can be read again: with a
  // minimum of 5, 5 passes and 4 fails. Zero is refused even when the minimum is 0.
  if (release.sequence == 0 || release.sequence < minimum_sequence) {
    return fail("Release sequence is older than the trusted version");
  }
  return check_release_validity(release.published_at, release.expires_at, now);
}

// Version, the full package and its signature file, and the incremental packages.
Status validate_release_artifacts(const Release& release) {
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
  // Holds views into the patches' own strings, which stay unchanged while the loop runs.
  std::unordered_set<std::string_view> from_versions;
  for (const Patch& patch : release.patches) {
    if (auto from = validate_release_version(patch.from_version); !from) {
      return from;
    }
    // The insert reports false for a repeated source version, so each older version has at most
    // one patch.
    if (patch.from_version == release.version || !from_versions.insert(patch.from_version).second) {
      return fail("Invalid or duplicate delta version");
    }
    if (auto artifact = validate_artifact(patch.patch, release.version); !artifact) {
      return artifact;
    }
    // The ending alone would let a patch name the full package, since "full.pwr" also ends in
    // ".pwr".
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
  auto payload = open_signed_envelope(metadata, publisher_key);
  if (!payload) {
    return fail(std::move(payload.error()));
  }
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
  // The parsed record owns its strings, so the payload can be moved into it without disturbing the
  // other fields.
  release->envelope_bytes = std::string(metadata);
  release->payload_bytes = std::move(*payload);
  return release;
}

// Hashes the payload and not the envelope, so the same payload wrapped with different JSON spacing
// gives the same hash. The release must come from read_signed_release, which fills payload_bytes.
std::string release_payload_hash(const Release& release) {
  return sha256_hex(release.payload_bytes);
}

}  // namespace brimhold
