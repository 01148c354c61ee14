#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pack/game_tree.hpp"
#include "release/release.hpp"
#include "support/ed25519.hpp"

namespace brimhold::publish {

// The members of a release that the publisher chooses.
struct ReleaseSettings {
  std::string version;
  std::uint64_t sequence = 0;
  std::uint32_t protocol_version = 0;
  // Seconds since the Unix epoch.
  std::uint64_t published_at = 0;
  std::uint64_t valid_seconds = 0;
};

// Where an artifact of `version` named `name` lives on the release origin:
// "/downloads/launcher-content/<version>/<name>".
std::string artifact_server_path(std::string_view version, std::string_view name);

// The release record of a game tree: schema 1 on the playtest channel, the files in the tree's
// order (bytewise by path) with their sizes and digests, and `installed_bytes` their sum.
Release describe_release(const ReleaseSettings& settings, const engine::GameTree& tree,
                         Artifact full, Artifact signature, std::vector<Patch> patches);

// The release record as a compact JSON document, members in their declared order.
std::string release_payload_json(const Release& release);

// The envelope {"payload":..., "signature":...} over exactly `payload`'s bytes, as a JSON
// document ending in a line feed.
std::string release_envelope_json(std::string_view payload, const Ed25519SecretKey& key);

}  // namespace brimhold::publish
