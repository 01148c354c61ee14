// Fuzzes read_signed_release. The first input byte chooses what the rest is:
//   bit 0 clear: an envelope document, read against the harness's fixed publisher key
//                (the envelope reader, Base64 decoding, signature checks);
//   bit 0 set:   a payload, which the harness signs with that key and wraps in an envelope, so
//                that the release reader and every release rule after authentication are reached.
//   bit 1 set:   the clock is given (1,750,000,000); clear: no clock.
// An accepted release is checked against the rules it must then satisfy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "release/game_file_path.hpp"
#include "release/release_files.hpp"
#include "release/release_limits.hpp"
#include "release/signed_release.hpp"
#include "support/base64.hpp"
#include "support/ed25519.hpp"
#include "support/sha256.hpp"

namespace {

using namespace brimhold;

constexpr std::uint64_t NOW = 1'750'000'000;

const Ed25519SecretKey& publisher() {
  static const Ed25519SecretKey key = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    return Ed25519SecretKey::from_seed(seed);
  }();
  return key;
}

void check(bool holds) {
  if (!holds) {
    __builtin_trap();
  }
}

void check_accepted(const Release& release, std::string_view envelope) {
  check(release.envelope_bytes == envelope);
  check(release.payload_bytes.size() <= MAX_RELEASE_PAYLOAD_BYTES);
  check(release_payload_hash(release) == sha256_hex(release.payload_bytes));
  check(release.sequence != 0 && release.schema_version == RELEASE_SCHEMA_VERSION);
  check(!release.files.empty() && release.files.size() <= MAX_RELEASE_FILES);
  std::uint64_t total = 0;
  bool has_executable = false;
  std::unordered_set<std::string> keys;
  for (const FileEntry& file : release.files) {
    check(validate_game_file_path(file.path).has_value());
    check(keys.insert(path_key(file.path)).second);
    has_executable = has_executable || path_key(file.path) == GAME_EXECUTABLE_NAME;
    total += file.bytes;
  }
  check(has_executable && total == release.installed_bytes && total > 0);
  check(release.full.path.ends_with("/full.pwr") &&
        release.signature.path.ends_with("/full.pwr.sig"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::optional<std::uint64_t> now =
      (mode & 2) != 0 ? std::optional<std::uint64_t>(NOW) : std::nullopt;
  std::string envelope;
  if ((mode & 1) != 0) {
    envelope = R"({"payload":")" + encode_base64(rest) + R"(","signature":")" +
               encode_base64(publisher().sign(rest)) + R"("})";
  } else {
    envelope = std::string(rest);
  }
  const auto key = publisher().public_key();
  auto release = read_signed_release(envelope, key, now, 0);
  if (release) {
    check_accepted(*release, envelope);
  } else {
    check(!release.error().chain().empty() && !release.error().text().empty());
  }
  return 0;
}
