/*
 * Turns a scanned game tree and its packaged artifacts into the signed text of a release feed, in
 * three steps that feed each other. The settings, tree and artifacts become a record, the record
 * becomes compact JSON, and those bytes are signed and wrapped in an envelope. Nothing here
 * touches the disk or keeps state, so the publisher can run the same steps on a provisional record
 * before packaging and on the real one afterwards.
 */
#include "publish/release_payload.hpp"

#include <nlohmann/json.hpp>

#include "release/release_limits.hpp"
#include "support/base64.hpp"
#include "support/hex.hpp"

namespace brimhold::publish {
namespace {

nlohmann::ordered_json artifact_json(const Artifact& artifact) {
  nlohmann::ordered_json json;
  json["path"] = artifact.path;
  json["bytes"] = artifact.bytes;
  json["sha256"] = artifact.sha256;
  return json;
}

}  // namespace

// No slash is added between prefix and version, so the prefix must end with its own.
std::string artifact_server_path(std::string_view version, std::string_view name) {
  std::string path(ARTIFACT_DIRECTORY_PREFIX);
  path += version;
  path += '/';
  path += name;
  return path;
}

Release describe_release(const ReleaseSettings& settings, const engine::GameTree& tree,
                         Artifact full, Artifact signature, std::vector<Patch> patches) {
  Release release;
  release.schema_version = RELEASE_SCHEMA_VERSION;
  release.channel = RELEASE_CHANNEL;
  release.sequence = settings.sequence;
  release.published_at = settings.published_at;
  // Both are in seconds: 30 valid days add 30 * 86,400 = 2,592,000.
  release.expires_at = settings.published_at + settings.valid_seconds;
  release.version = settings.version;
  release.protocol_version = settings.protocol_version;
  release.full = std::move(full);
  release.signature = std::move(signature);
  release.patches = std::move(patches);
  release.files.reserve(tree.files.size());
  for (const auto& file : tree.files) {
    release.files.push_back({file.path, file.size, to_hex(file.sha256)});
    release.installed_bytes += file.size;
  }
  return release;
}

std::string release_payload_json(const Release& release) {
  nlohmann::ordered_json json;
  json["schema_version"] = release.schema_version;
  json["channel"] = release.channel;
  json["sequence"] = release.sequence;
  json["published_at"] = release.published_at;
  json["expires_at"] = release.expires_at;
  json["version"] = release.version;
  json["protocol_version"] = release.protocol_version;
  json["installed_bytes"] = release.installed_bytes;
  json["full"] = artifact_json(release.full);
  json["signature"] = artifact_json(release.signature);
  // Set before the loop so that a release without patches still carries an empty array instead of
  // lacking the member.
  json["patches"] = nlohmann::ordered_json::array();
  for (const auto& patch : release.patches) {
    nlohmann::ordered_json entry;
    entry["from_version"] = patch.from_version;
    entry["patch"] = artifact_json(patch.patch);
    json["patches"].push_back(std::move(entry));
  }
  json["files"] = nlohmann::ordered_json::array();
  for (const auto& file : release.files) {
    nlohmann::ordered_json entry;
    entry["path"] = file.path;
    entry["bytes"] = file.bytes;
    entry["sha256"] = file.sha256;
    json["files"].push_back(std::move(entry));
  }
  // dump() throws on a string that is not valid UTF-8, file paths included.
  return json.dump();
}

std::string release_envelope_json(std::string_view payload, const Ed25519SecretKey& key) {
  nlohmann::ordered_json envelope;
  // Base64 carries the payload's exact bytes through the JSON; the signature covers those raw
  // bytes, not their base64 text.
  envelope["payload"] = encode_base64(payload);
  envelope["signature"] = encode_base64(key.sign(payload));
  return envelope.dump() + "\n";
}

}  // namespace brimhold::publish
