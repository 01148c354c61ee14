/*
 * Makes signed release documents for tests. ReleaseBuilder collects the values of a release and
 * turns them into JSON only when asked, computing sizes and digests from the contents held at that
 * moment. TestPublisher then signs the dumped text and wraps it in an envelope. A test can change
 * the JSON between the two steps and still get a valid signature over the changed payload.
 */
#include "harness/release_fixture.hpp"

#include <chrono>

#include "support/base64.hpp"
#include "support/hex.hpp"
#include "support/sha256.hpp"

namespace brimhold::testing {

std::uint64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The public key is derived from the secret one, which relies on secret_key_ being declared first
// in the class.
TestPublisher::TestPublisher()
    : secret_key_(Ed25519SecretKey::generate()), public_key_(secret_key_.public_key()) {}

std::string TestPublisher::public_key_hex() const {
  return to_hex(public_key_);
}

// The signature covers the raw payload bytes, not their Base64 text, so a verifier has to decode
// the payload before checking it.
std::string TestPublisher::envelope(std::string_view payload) const {
  return envelope_from_texts(encode_base64(payload), encode_base64(secret_key_.sign(payload)));
}

std::string TestPublisher::envelope_from_texts(std::string_view payload_base64,
                                               std::string_view signature_base64) {
  nlohmann::ordered_json envelope;
  envelope["payload"] = payload_base64;
  envelope["signature"] = signature_base64;
  return envelope.dump();
}

// The other initialisers read version_, not the moved-from parameter, so version_ must stay the
// first member. The default contents name the version given here: a later version("2.0.0") changes
// the paths and the payload's version, but the full package still reads "full package of 1.0.0".
ReleaseBuilder::ReleaseBuilder(std::string version)
    : version_(std::move(version)),
      published_at_(unix_now() - 60),
      expires_at_(unix_now() + 30 * 24 * 3600),
      files_{{"brimhold.exe", "Brimhold game executable " + version_}},
      full_content_("full package of " + version_),
      signature_content_("signature file of " + version_) {}

ReleaseBuilder& ReleaseBuilder::version(std::string version) {
  version_ = std::move(version);
  return *this;
}

ReleaseBuilder& ReleaseBuilder::sequence(std::uint64_t sequence) {
  sequence_ = sequence;
  return *this;
}

ReleaseBuilder& ReleaseBuilder::published_at(std::uint64_t seconds) {
  published_at_ = seconds;
  return *this;
}

ReleaseBuilder& ReleaseBuilder::expires_at(std::uint64_t seconds) {
  expires_at_ = seconds;
  return *this;
}

ReleaseBuilder& ReleaseBuilder::protocol_version(std::uint32_t protocol) {
  protocol_version_ = protocol;
  return *this;
}

ReleaseBuilder& ReleaseBuilder::files(std::vector<TestFile> files) {
  files_ = std::move(files);
  return *this;
}

ReleaseBuilder& ReleaseBuilder::full_content(std::string content) {
  full_content_ = std::move(content);
  return *this;
}

ReleaseBuilder& ReleaseBuilder::signature_content(std::string content) {
  signature_content_ = std::move(content);
  return *this;
}

ReleaseBuilder& ReleaseBuilder::patch(std::string from_version, std::string content,
                                      std::string name) {
  // The name must be made before from_version is moved into the patch below; "0.9.0" gives
  // "0.9.0.pwr".
  if (name.empty()) {
    name = from_version + ".pwr";
  }
  patches_.push_back({std::move(from_version), std::move(name), std::move(content)});
  return *this;
}

// Uses the version at the time of the call, so patches added before a change of version still get
// paths under the new one.
std::string ReleaseBuilder::artifact_path(std::string_view name) const {
  return "/downloads/launcher-content/" + version_ + "/" + std::string(name);
}

nlohmann::ordered_json ReleaseBuilder::json() const {
  // Counts the game files alone; packages and the signature file add nothing to the installed
  // size.
  std::uint64_t installed_bytes = 0;
  auto files = nlohmann::ordered_json::array();
  for (const TestFile& file : files_) {
    installed_bytes += file.content.size();
    files.push_back(file_entry_json(file));
  }
  auto patches = nlohmann::ordered_json::array();
  for (const TestPatch& patch : patches_) {
    nlohmann::ordered_json entry;
    entry["from_version"] = patch.from_version;
    entry["patch"] = artifact_json(artifact_path(patch.name), patch.content);
    patches.push_back(std::move(entry));
  }
  nlohmann::ordered_json payload;
  payload["schema_version"] = 1;
  payload["channel"] = "playtest";
  payload["sequence"] = sequence_;
  payload["published_at"] = published_at_;
  payload["expires_at"] = expires_at_;
  payload["version"] = version_;
  payload["protocol_version"] = protocol_version_;
  payload["installed_bytes"] = installed_bytes;
  payload["full"] = artifact_json(artifact_path("full.pwr"), full_content_);
  payload["signature"] = artifact_json(artifact_path("full.pwr.sig"), signature_content_);
  payload["patches"] = std::move(patches);
  payload["files"] = std::move(files);
  return payload;
}

nlohmann::ordered_json artifact_json(std::string_view path, std::string_view content) {
  nlohmann::ordered_json artifact;
  artifact["path"] = path;
  artifact["bytes"] = content.size();
  artifact["sha256"] = sha256_hex(content);
  return artifact;
}

// The path goes in as given, without the download prefix that packages get from artifact_path.
nlohmann::ordered_json file_entry_json(const TestFile& file) {
  return artifact_json(file.path, file.content);
}

}  // namespace brimhold::testing
