/*
 * Exercises read_signed_release, which turns a signed JSON envelope into a Release or an error
 * whose exact wording is compared here. A test builds a payload with ReleaseBuilder, signs it with
 * the fixture's TestPublisher and checks the outcome as a string. Table-driven tests edit a valid
 * payload before it is signed, so the change gets past the signature and reaches the rule under
 * test. Other tests damage the envelope text, the Base64, the signature or the key instead. The
 * expected texts also pin the order of the checks: where an input breaks two rules, the case shows
 * which message wins.
 */
#include "release/signed_release.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/release_fixture.hpp"
#include "release/release_limits.hpp"
#include "support/base64.hpp"
#include "support/ed25519.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

using Json = nlohmann::ordered_json;
using testing::ReleaseBuilder;
using testing::TestPublisher;

// The clock in Unix seconds, fixed so that the expiry and skew cases do not depend on when the
// tests run.
constexpr std::uint64_t NOW = 1'750'000'000;

// An edit of a valid payload and the outcome it must have.
struct PayloadCase {
  // Printed when a case fails, since the loop in expect_cases gives each case the same source
  // line.
  std::string name;
  std::function<void(Json&)> edit;
  std::string expected;  // "accepted" or the whole error text
};

// The default arguments of read and outcome describe a launcher at NOW with no earlier trusted
// release, so a test passes a clock or a minimum sequence just when that is its subject.
// GoogleTest builds a new fixture for each test, and with it a new publisher.
class SignedReleaseTest : public ::testing::Test {
 protected:
  // A valid payload, published an hour before NOW and expiring in a day.
  Json valid_payload() const {
    return ReleaseBuilder("1.0").published_at(NOW - 3600).expires_at(NOW + 86400).json();
  }

  Result<Release> read(std::string_view envelope, std::optional<std::uint64_t> now = NOW,
                       std::uint64_t minimum_sequence = 0) const {
    return read_signed_release(envelope, publisher.public_key(), now, minimum_sequence);
  }

  // Folds success and failure into one string, so a single comparison covers both. The error side
  // uses text(), which joins the outer step and its cause, as in "Read signed release envelope:
  // missing field `signature`".
  std::string outcome(std::string_view envelope, std::optional<std::uint64_t> now = NOW,
                      std::uint64_t minimum_sequence = 0) const {
    auto release = read(envelope, now, minimum_sequence);
    return release ? "accepted" : release.error().text();
  }

  void expect_cases(const std::vector<PayloadCase>& cases) const {
    for (const auto& c : cases) {
      // A fresh payload for each case keeps one edit from leaking into the next.
      Json payload = valid_payload();
      c.edit(payload);
      // Signing happens after the edit, so a refusal comes from the rule and not from a broken
      // signature. EXPECT rather than ASSERT lets the remaining cases run after a failure.
      EXPECT_EQ(outcome(publisher.envelope(payload.dump())), c.expected) << c.name;
    }
  }

  TestPublisher publisher;
};

TEST_F(SignedReleaseTest, AcceptsAValidReleaseAndKeepsItsBytes) {
  // The builder stays alive beside its payload because the digest check below needs
  // full_content(), the bytes that the artifact's SHA-256 was taken from.
  ReleaseBuilder builder("1.0");
  builder.published_at(NOW - 3600)
      .expires_at(NOW + 86400)
      .sequence(7)
      .files({{"brimhold.exe", "exe"}, {"Data/level 1.dat", "level"}})
      .patch("0.9", "delta");
  const std::string payload = builder.payload();
  const std::string envelope = publisher.envelope(payload);
  auto release = read(envelope);
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->schema_version, 1u);
  EXPECT_EQ(release->channel, "playtest");
  EXPECT_EQ(release->sequence, 7u);
  EXPECT_EQ(release->version, "1.0");
  // The test does not set the protocol, so this is the builder's default. It lies in the middle of
  // the range 39 to 43 that HeaderRules accepts.
  EXPECT_EQ(release->protocol_version, 41u);
  // The sum of the two contents: "exe" has 3 bytes and "level" has 5.
  EXPECT_EQ(release->installed_bytes, 8u);
  EXPECT_EQ(release->full.path, "/downloads/launcher-content/1.0/full.pwr");
  EXPECT_EQ(release->full.sha256, sha256_hex(builder.full_content()));
  EXPECT_EQ(release->signature.path, "/downloads/launcher-content/1.0/full.pwr.sig");
  ASSERT_EQ(release->patches.size(), 1u);
  EXPECT_EQ(release->patches[0].from_version, "0.9");
  // The delta is named after the version it starts from but lies in the folder of the version it
  // leads to.
  EXPECT_EQ(release->patches[0].patch.path, "/downloads/launcher-content/1.0/0.9.pwr");
  ASSERT_EQ(release->files.size(), 2u);
  EXPECT_EQ(release->files[1].path, "Data/level 1.dat");
  EXPECT_EQ(release->files[1].bytes, 5u);
  // The envelope and payload come back byte for byte as they were received, not serialised again.
  // A re-encoded copy could differ in spacing and would then no longer match the signature.
  EXPECT_EQ(release->envelope_bytes, envelope);
  EXPECT_EQ(release->payload_bytes, payload);
  // The hash covers the decoded payload, so it does not depend on how the envelope around it is
  // written.
  EXPECT_EQ(release_payload_hash(*release), sha256_hex(payload));
}

TEST_F(SignedReleaseTest, EnvelopeReading) {
  const std::string payload = encode_base64(valid_payload().dump());
  // The signature covers the raw JSON bytes and not their Base64 text. Both calls of
  // valid_payload() must therefore serialise to identical bytes, or the good envelope below would
  // be refused.
  const std::string signature = encode_base64(publisher.secret_key().sign(valid_payload().dump()));
  // Members are glued together as text because a JSON object value could not hold the duplicate
  // names tested below.
  const auto envelope = [&](std::string_view members) { return "{" + std::string(members) + "}"; };
  const std::string good = "\"payload\":\"" + payload + "\",\"signature\":\"" + signature + "\"";
  EXPECT_EQ(outcome(envelope(good)), "accepted");
  EXPECT_EQ(outcome(envelope(good + ",\"note\":\"\"")),
            "Read signed release envelope: unknown field `note`, expected `payload` or "
            "`signature`");
  EXPECT_EQ(outcome(envelope(good + ",\"\":null")),
            "Read signed release envelope: unknown field ``, expected `payload` or `signature`");
  EXPECT_EQ(outcome(envelope(good + ",\"p\\u0061yload\":\"\"")),
            "Read signed release envelope: duplicate field `payload`");
  EXPECT_EQ(outcome(envelope("\"payload\":\"" + payload + "\"")),
            "Read signed release envelope: missing field `signature`");
  // A second document after the envelope is an error. The first 48 characters are compared, which
  // stops inside the word "line" and leaves out the parser's position and wording.
  EXPECT_EQ(outcome(envelope(good) + "\n{}").substr(0, 48),
            "Read signed release envelope: parse error at lin");
  // The four whitespace characters that JSON allows may follow the document.
  EXPECT_EQ(outcome(envelope(good) + " \r\n\t"), "accepted");
}

TEST_F(SignedReleaseTest, SizeLimitsAreInclusive) {
  const std::string envelope = publisher.envelope(valid_payload().dump());
  // Whitespace after the document pads it to the limit exactly.
  std::string largest = envelope + std::string(MAX_RELEASE_METADATA_BYTES - envelope.size(), ' ');
  EXPECT_EQ(outcome(largest), "accepted");
  // One byte past the limit. The added space is harmless to the JSON, so size alone decides.
  EXPECT_EQ(outcome(largest + " "), "Release metadata is too large");

  const std::string payload = valid_payload().dump();
  // The padding goes in before signing, so the limit is measured on the decoded payload and the
  // signature still matches.
  std::string largest_payload =
      payload + std::string(MAX_RELEASE_PAYLOAD_BYTES - payload.size(), '\n');
  // Base64 turns 3 bytes into 4 characters, so the envelope is about a third larger than the
  // payload. It must still fit MAX_RELEASE_METADATA_BYTES; raising the payload limit alone could
  // make this case fail with the metadata message.
  EXPECT_EQ(outcome(publisher.envelope(largest_payload)), "accepted");
  EXPECT_EQ(outcome(publisher.envelope(largest_payload + " ")), "Release payload is too large");
}

// Walks through the steps in order: Base64 of the payload, Base64 of the signature, signature
// length, then verification. Each input passes the steps before the one it is meant to fail.
TEST_F(SignedReleaseTest, DecodingAndSignatureSteps) {
  const std::string payload = valid_payload().dump();
  const std::string payload_text = encode_base64(payload);
  const auto signature = publisher.secret_key().sign(payload);
  const std::string signature_text = encode_base64(signature);
  const auto with = [](std::string_view p, std::string_view s) {
    return TestPublisher::envelope_from_texts(p, s);
  };
  const std::string base64_reason =
      "Invalid Base64: expected the standard alphabet with padding and nothing else";

  std::string wrapped = payload_text;
  // A line break after 76 characters is how MIME wraps Base64. Many decoders skip it, but this one
  // must refuse it.
  wrapped.insert(76, "\n");
  EXPECT_EQ(outcome(with(wrapped, signature_text)),
            "Decode signed release payload: " + base64_reason);
  std::string odd_payload = payload;
  // Base64 ends in two padding characters when one byte is left over after groups of three. Adding
  // spaces until the remainder is 1 gets there while the text stays valid JSON: a payload of 300
  // bytes would need one space.
  while (odd_payload.size() % 3 != 1) {
    odd_payload += ' ';
  }
  const std::string unpadded = encode_base64(odd_payload);  // ends in "=="
  ASSERT_TRUE(unpadded.ends_with("="));
  // Cutting at the first equals sign removes the whole padding and keeps the data characters. The
  // signature does not match this padded payload, but decoding fails before that can matter.
  EXPECT_EQ(outcome(with(unpadded.substr(0, unpadded.find('=')), signature_text)),
            "Decode signed release payload: " + base64_reason);
  // 64 bytes encode to 88 characters, 86 of data and two of padding, so this drops exactly the
  // padding.
  EXPECT_EQ(outcome(with(payload_text, signature_text.substr(0, 86))),
            "Decode release signature: " + base64_reason);

  const std::span<const std::uint8_t> bytes(signature);
  // The Base64 is well formed here, so the refusal comes from the length check that follows
  // decoding.
  EXPECT_EQ(outcome(with(payload_text, encode_base64(bytes.first(63)))),
            "Read publisher signature: Ed25519 signature must be 64 bytes, not 63");
  std::vector<std::uint8_t> longer(signature.begin(), signature.end());
  longer.push_back(0);
  EXPECT_EQ(outcome(with(payload_text, encode_base64(longer))),
            "Read publisher signature: Ed25519 signature must be 64 bytes, not 65");

  const std::string refused =
      "Release signature is not from the trusted Brimhold publisher: Ed25519 signature "
      "verification failed";
  std::string changed = payload;
  // Replaces one character and keeps the length, while the signature still belongs to the original
  // bytes.
  changed[changed.find("1.0")] = '2';
  EXPECT_EQ(outcome(with(encode_base64(changed), signature_text)), refused);
  // A second TestPublisher signs correctly but with another key, and the envelope is read with the
  // fixture's public key.
  EXPECT_EQ(outcome(TestPublisher().envelope(payload)), refused);

  // The scalar half plus the group order L: a lenient verifier reduces it and accepts.
  std::vector<std::uint8_t> unreduced(signature.begin(), signature.end());
  // Least significant byte first, like the scalar in a signature, so the addition below can run
  // upwards from index 0.
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Byte-wise addition into the second half of the signature. A sum is at most 255 + 255 + 1 =
  // 511, so the carry is 0 or 1: 0x20 + 0xed gives 0x10d, which stores 0x0d and carries 1. A valid
  // scalar is below L, so the total is below 2L, fits in 32 bytes and leaves no carry at the end.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = unreduced[32 + i] + order[i] + carry;
    unreduced[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // Adding L does not change the point that the scalar produces, so the verifier must check the
  // range of the scalar itself. Otherwise one payload would have a second accepted signature.
  EXPECT_EQ(outcome(with(payload_text, encode_base64(unreduced))), refused);
}

TEST_F(SignedReleaseTest, SmallOrderAndUnloadableKeys) {
  const std::string payload = valid_payload().dump();
  // The identity as key and as R, with S = 0, satisfies the equation for any payload.
  std::array<std::uint8_t, 32> identity{};
  // A point is encoded by its y coordinate, least significant byte first, with the sign of x in
  // the top bit. The identity has x = 0 and y = 1, hence a 1 followed by zeros.
  identity[0] = 1;
  std::vector<std::uint8_t> forged(64, 0);
  forged[0] = 1;
  const std::string envelope =
      TestPublisher::envelope_from_texts(encode_base64(payload), encode_base64(forged));
  // Calls read_signed_release directly because the fixture's read passes the publisher's own key.
  auto small_order = read_signed_release(envelope, identity, NOW, 0);
  ASSERT_FALSE(small_order);
  // message() is the outermost text without its cause, so this check does not depend on the reason
  // the verifier gives.
  EXPECT_EQ(small_order.error().message(),
            "Release signature is not from the trusted Brimhold publisher");

  // The all-zero key of an unconfigured build loads as a point and is refused at verification.
  const std::array<std::uint8_t, 32> zero{};
  auto unconfigured = read_signed_release(publisher.envelope(payload), zero, NOW, 0);
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().message(),
            "Release signature is not from the trusted Brimhold publisher");

  // A key that is no curve point fails with the verifier's own error alone.
  std::array<std::uint8_t, 32> not_a_point{};
  not_a_point[0] = 2;
  // About half of the possible y values belong to no point, so counting up finds one after a few
  // steps without hard-coding it.
  while (load_ed25519_public_key(not_a_point)) {
    ++not_a_point[0];
  }
  auto unloadable = read_signed_release(publisher.envelope(payload), not_a_point, NOW, 0);
  ASSERT_FALSE(unloadable);
  EXPECT_EQ(unloadable.error().text(), "Ed25519 public key is not a point on the curve");
}

// The record is read strictly: a missing, unknown, mistyped or out-of-range member is an error,
// and the text ends with the member's path, such as `files[0].bytes`. These failures come before
// the rules on what the values mean.
TEST_F(SignedReleaseTest, RecordReadingRules) {
  // A release without deltas must still carry an empty `patches` array. 4294967296 is 2^32, one
  // more than an unsigned 32-bit integer holds, so it is refused on reading rather than cut down
  // to 0.
  expect_cases({
      {"empty patches", [](Json& p) { p["patches"] = Json::array(); }, "accepted"},
      {"no patches", [](Json& p) { p.erase("patches"); },
       "Read authenticated release: missing field `patches`"},
      {"extra member", [](Json& p) { p["extension"] = 1; },
       "Read authenticated release: unknown field `extension`, expected one of `schema_version`, "
       "`channel`, `sequence`, `published_at`, `expires_at`, `version`, `protocol_version`, "
       "`installed_bytes`, `full`, `signature`, `patches`, `files`"},
      {"extra artifact member", [](Json& p) { p["full"]["size"] = 1; },
       "Read authenticated release: unknown field `size`, expected one of `path`, `bytes`, "
       "`sha256` at `full`"},
      {"schema beyond 32 bits", [](Json& p) { p["schema_version"] = 4294967296u; },
       "Read authenticated release: invalid value: 4294967296 is out of range, expected an "
       "unsigned 32-bit integer at `schema_version`"},
      {"negative sequence", [](Json& p) { p["sequence"] = -1; },
       "Read authenticated release: invalid value: a negative number, expected an unsigned "
       "64-bit integer at `sequence`"},
      {"fractional bytes", [](Json& p) { p["files"][0]["bytes"] = 1.5; },
       "Read authenticated release: invalid value: a number with a fraction or exponent, "
       "expected an unsigned 64-bit integer at `files[0].bytes`"},
      {"version as number", [](Json& p) { p["version"] = 1; },
       "Read authenticated release: invalid type: a number, expected a string at `version`"},
  });
  const std::string payload = valid_payload().dump();
  // The extra whitespace is part of the signed bytes, so the signature holds and the JSON reader
  // has to accept it.
  EXPECT_EQ(outcome(publisher.envelope(payload + "\n   ")), "accepted");
  // 46 characters again stop before the parser's position.
  EXPECT_EQ(outcome(publisher.envelope(payload + "{}")).substr(0, 46),
            "Read authenticated release: parse error at lin");
  EXPECT_EQ(outcome(publisher.envelope("[]")),
            "Read authenticated release: invalid type: an array, expected an object");
}

TEST_F(SignedReleaseTest, HeaderRules) {
  const std::string format = "Unsupported release channel or format";
  const std::string newer = "This release needs a newer launcher";
  const std::string older = "Release sequence is older than the trusted version";
  const std::string interval = "Invalid release validity interval";
  // Protocols 39 to 43 are accepted, and both neighbours get the same text. Sequence 0 is refused
  // although the minimum passed here is 0, so usable sequences start at 1. An expiry equal to the
  // publication time, an hour before NOW, reports the interval and not an expired record, so the
  // interval is checked before the clock. The longest validity is 10,368,000 seconds, which is 120
  // days.
  expect_cases({
      {"schema 2", [](Json& p) { p["schema_version"] = 2; }, format},
      {"schema 0", [](Json& p) { p["schema_version"] = 0; }, format},
      {"channel case", [](Json& p) { p["channel"] = "Playtest"; }, format},
      {"protocol 38", [](Json& p) { p["protocol_version"] = 38; }, newer},
      {"protocol 39", [](Json& p) { p["protocol_version"] = 39; }, "accepted"},
      {"protocol 43", [](Json& p) { p["protocol_version"] = 43; }, "accepted"},
      {"protocol 44", [](Json& p) { p["protocol_version"] = 44; }, newer},
      {"channel before protocol",
       [](Json& p) {
         // Both fields are wrong, and the expected text shows that the channel is checked first.
         p["channel"] = "beta";
         p["protocol_version"] = 1;
       },
       format},
      {"sequence 0", [](Json& p) { p["sequence"] = 0; }, older},
      {"expires at publication", [](Json& p) { p["expires_at"] = p["published_at"]; }, interval},
      {"expires before publication",
       [](Json& p) { p["expires_at"] = p["published_at"].get<std::uint64_t>() - 1; }, interval},
      {"longest validity",
       [](Json& p) { p["expires_at"] = p["published_at"].get<std::uint64_t>() + 10'368'000; },
       "accepted"},
      {"validity too long",
       [](Json& p) { p["expires_at"] = p["published_at"].get<std::uint64_t>() + 10'368'001; },
       interval},
  });
}

TEST_F(SignedReleaseTest, MinimumSequence) {
  const std::string envelope = publisher.envelope(
      ReleaseBuilder("1.0").published_at(NOW).expires_at(NOW + 60).sequence(5).payload());
  // The minimum is inclusive, so a release with the trusted sequence itself can be read again.
  EXPECT_EQ(outcome(envelope, NOW, 5), "accepted");
  EXPECT_EQ(outcome(envelope, NOW, 6), "Release sequence is older than the trusted version");
}

TEST_F(SignedReleaseTest, Clock) {
  const std::string future = "Release metadata is dated in the future. Check the computer clock";
  const std::string expired =
      "Release metadata expired. Connect to the internet and check for a new release";
  const auto envelope = [&](std::uint64_t published, std::uint64_t expires) {
    return publisher.envelope(
        ReleaseBuilder("1.0").published_at(published).expires_at(expires).payload());
  };
  // A publisher's clock may run ahead by 600 seconds, ten minutes; the next line goes one second
  // further.
  EXPECT_EQ(outcome(envelope(NOW + 600, NOW + 6000)), "accepted");
  EXPECT_EQ(outcome(envelope(NOW + 601, NOW + 6000)), future);
  // The expiry moment itself counts as expired, so a record is good up to the second before it.
  EXPECT_EQ(outcome(envelope(NOW - 100, NOW)), expired);
  EXPECT_EQ(outcome(envelope(NOW - 100, NOW + 1)), "accepted");
  // Without a clock a long-expired record still authenticates its release.
  EXPECT_EQ(outcome(envelope(1000, 2000), std::nullopt), "accepted");
  EXPECT_EQ(outcome(envelope(1000, 2000)), expired);
  // The clock plus the skew saturates instead of wrapping.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // With wrapping arithmetic max - 10 + 600 would come out as 589, and the publication time max -
  // 100 would look far in the future.
  EXPECT_EQ(outcome(envelope(max - 100, max), max - 10), "accepted");
}

TEST_F(SignedReleaseTest, ArtifactRules) {
  const auto path = [](std::string name) { return "/downloads/launcher-content/1.0/" + name; };
  // The bad version wins although the paths still name folder 1.0, so the version is checked
  // before the artifact paths. The subfolder case starts with the right folder and fails on the
  // slash in what remains, while another version's folder fails on the folder itself. The misnamed
  // files are well-formed names in the right place, but the pair has to be full.pwr and
  // full.pwr.sig.
  expect_cases({
      {"bad version", [](Json& p) { p["version"] = "1.0..2"; }, "Invalid release version"},
      {"full in a subfolder", [&](Json& p) { p["full"]["path"] = path("sub/full.pwr"); },
       "Invalid artifact filename"},
      {"full of another version",
       [](Json& p) { p["full"]["path"] = "/downloads/launcher-content/1.1/full.pwr"; },
       "Artifact must be in the release's same-origin directory"},
      {"empty full", [](Json& p) { p["full"]["bytes"] = 0; }, "Invalid artifact size"},
      {"upper-case digest",
       [](Json& p) {
         std::string digest = p["signature"]["sha256"];
         // Digits are unchanged by toupper, so the case depends on the digest having at least one
         // letter from a to f.
         std::ranges::transform(digest, digest.begin(), ::toupper);
         p["signature"]["sha256"] = digest;
       },
       "Expected a lowercase SHA-256 or key hex value"},
      {"full misnamed", [&](Json& p) { p["full"]["path"] = path("game.pwr"); },
       "Unexpected full-release artifact names"},
      {"signature misnamed", [&](Json& p) { p["signature"]["path"] = path("full.sig"); },
       "Unexpected full-release artifact names"},
  });
}

TEST_F(SignedReleaseTest, PatchRules) {
  const auto with_patches = [](std::vector<std::pair<std::string, std::string>> patches) {
    // The edit keeps its own copy of the list, because it runs after with_patches has returned.
    return [patches](Json& p) {
      p["patches"] = Json::array();
      for (const auto& [from, path] : patches) {
        p["patches"].push_back(
            {{"from_version", from}, {"patch", testing::artifact_json(path, "delta bytes")}});
      }
    };
  };
  const std::string dir = "/downloads/launcher-content/1.0/";
  std::vector<std::pair<std::string, std::string>> many;
  // Makes 32 deltas, from 0.0 to 0.31, which is the largest number accepted.
  for (int i = 0; i < 32; ++i) {
    many.emplace_back("0." + std::to_string(i), dir + "0." + std::to_string(i) + ".pwr");
  }
  auto too_many = many;
  // The extra delta has a version and a name of its own, so the count is its sole fault.
  too_many.emplace_back("0.99", dir + "0.99.pwr");
  const std::string delta_name = "Invalid delta artifact name";
  const std::string delta_version = "Invalid or duplicate delta version";
  // A delta needs a .pwr name other than full.pwr, but the name need not repeat the version: a.pwr
  // from rc1 is accepted. The two deltas from 0.9 have different names, so it is the repeated
  // version that is refused. Versions differing in case count as different, unlike the file paths
  // in FileRules.
  expect_cases({
      {"32 patches", with_patches(many), "accepted"},
      {"33 patches", with_patches(too_many), "Too many patches in release"},
      {"named full.pwr", with_patches({{"0.9", dir + "full.pwr"}}), delta_name},
      {"named delta.zip", with_patches({{"0.9", dir + "delta.zip"}}), delta_name},
      {"two from 1.0", with_patches({{"0.9", dir + "a.pwr"}, {"0.9", dir + "b.pwr"}}),
       delta_version},
      {"from its own version", with_patches({{"1.0", dir + "a.pwr"}}), delta_version},
      {"versions compared exactly", with_patches({{"rc1", dir + "a.pwr"}, {"RC1", dir + "b.pwr"}}),
       "accepted"},
      {"bad from version", with_patches({{"..", dir + "a.pwr"}}), "Invalid release version"},
      {"in the old version's folder",
       with_patches({{"0.9", "/downloads/launcher-content/0.9/a.pwr"}}),
       "Artifact must be in the release's same-origin directory"},
  });
}

TEST_F(SignedReleaseTest, FileRules) {
  const auto with_files = [](std::vector<testing::TestFile> files) {
    return [files](Json& p) {
      std::uint64_t total = 0;
      p["files"] = Json::array();
      for (const auto& file : files) {
        p["files"].push_back(testing::file_entry_json(file));
        total += file.content.size();
      }
      // Keeping the total in step with the list means a case fails on its own rule and not on the
      // byte count.
      p["installed_bytes"] = total;
    };
  };
  // Paths are compared without regard to case, also between a file and a folder, as "data" and
  // "Data/a.bin" could not coexist on Windows. The executable must be at the top level, in
  // whatever case. Empty files are allowed, but a total of 0 is refused even though it equals the
  // sum. The oversized file is one byte over 64 GiB and leaves the total stale, so the file size
  // is checked first.
  expect_cases({
      {"no files", with_files({}), "Invalid release file count"},
      {"case collision",
       with_files({{"brimhold.exe", "x"}, {"Data/a.bin", "1"}, {"data/A.BIN", "2"}}),
       "Duplicate or case-colliding game file path"},
      {"file named like a folder",
       with_files({{"brimhold.exe", "x"}, {"data", "1"}, {"Data/a.bin", "2"}}),
       "File path collides with a directory"},
      {"executable in a folder", with_files({{"bin/brimhold.exe", "x"}}),
       "Release is missing the game executable"},
      {"executable in capitals", with_files({{"BRIMHOLD.EXE", "x"}, {"empty", ""}}), "accepted"},
      {"all empty", with_files({{"brimhold.exe", ""}}),
       "Installed byte count does not match the file manifest"},
      {"unsafe path", with_files({{"brimhold.exe", "x"}, {"a/../b", "y"}}),
       "Unsafe game file path"},
      {"installed bytes off by one",
       [](Json& p) { p["installed_bytes"] = p["installed_bytes"].get<std::uint64_t>() + 1; },
       "Installed byte count does not match the file manifest"},
      {"file too large", [](Json& p) { p["files"][0]["bytes"] = (1ull << 36) + 1; },
       "Game file is too large"},
  });
}

}  // namespace
}  // namespace brimhold
