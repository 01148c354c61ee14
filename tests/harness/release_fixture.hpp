#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/ed25519.hpp"

namespace brimhold::testing {

// Seconds since the Unix epoch, now.
std::uint64_t unix_now();

// One game file of a test release.
struct TestFile {
  std::string path;
  std::string content;
};

// One incremental package of a test release.
struct TestPatch {
  std::string from_version;
  std::string name;
  std::string content;
};

// A publisher with a fresh Ed25519 key that signs test envelopes.
class TestPublisher {
 public:
  TestPublisher();

  const Ed25519PublicKey& public_key() const { return public_key_; }
  std::string public_key_hex() const;
  const Ed25519SecretKey& secret_key() const { return secret_key_; }

  // The envelope document {"payload":..., "signature":...} over exactly `payload`'s bytes.
  std::string envelope(std::string_view payload) const;
  // The envelope of a payload with the given Base64 texts, unchecked (for malformed cases).
  static std::string envelope_from_texts(std::string_view payload_base64,
                                         std::string_view signature_base64);

 private:
  Ed25519SecretKey secret_key_;
  Ed25519PublicKey public_key_;
};

// Builds a valid release payload: version "1.0.0", sequence 1, published a minute ago and
// expiring in 30 days, protocol 41, the single file "brimhold.exe", a full package and its
// signature file, no patches. Every setter returns the builder; artifacts and files carry the
// real sizes and digests of their contents, and `installed_bytes` follows the files.
class ReleaseBuilder {
 public:
  explicit ReleaseBuilder(std::string version = "1.0.0");

  ReleaseBuilder& version(std::string version);
  ReleaseBuilder& sequence(std::uint64_t sequence);
  ReleaseBuilder& published_at(std::uint64_t seconds);
  ReleaseBuilder& expires_at(std::uint64_t seconds);
  ReleaseBuilder& protocol_version(std::uint32_t protocol);
  // Replaces the game files.
  ReleaseBuilder& files(std::vector<TestFile> files);
  ReleaseBuilder& full_content(std::string content);
  ReleaseBuilder& signature_content(std::string content);
  // Adds an incremental package from `from_version`, named "<from_version>.pwr" unless named.
  ReleaseBuilder& patch(std::string from_version, std::string content, std::string name = "");

  const std::string& version() const { return version_; }
  const std::vector<TestFile>& files() const { return files_; }
  const std::string& full_content() const { return full_content_; }
  const std::string& signature_content() const { return signature_content_; }
  const std::vector<TestPatch>& patches() const { return patches_; }
  // Where an artifact of this release lives on the release origin.
  std::string artifact_path(std::string_view name) const;

  // The payload as a JSON value in the members' declared order, to be changed before dumping.
  nlohmann::ordered_json json() const;
  // The payload document, compact.
  std::string payload() const { return json().dump(); }

 private:
  std::string version_;
  std::uint64_t sequence_ = 1;
  std::uint64_t published_at_;
  std::uint64_t expires_at_;
  std::uint32_t protocol_version_ = 41;
  std::vector<TestFile> files_;
  std::string full_content_;
  std::string signature_content_;
  std::vector<TestPatch> patches_;
};

// The JSON of one artifact or file entry with the size and digest of `content`.
nlohmann::ordered_json artifact_json(std::string_view path, std::string_view content);
nlohmann::ordered_json file_entry_json(const TestFile& file);

}  // namespace brimhold::testing
