#include "support/ed25519.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/shared_testdata.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// RFC 8032, section 7.1, tests 1 to 3.
struct Rfc8032Vector {
  std::string secret;
  std::string public_key;
  std::string message;
  std::string signature;
};

const Rfc8032Vector RFC8032_VECTORS[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Test, Rfc8032Vectors) {
  for (const auto& vector : RFC8032_VECTORS) {
    const auto seed = from_hex(vector.secret);
    const auto key =
        Ed25519SecretKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    const auto public_key = from_hex(vector.public_key);
    const auto message = text_of(from_hex(vector.message));
    const auto signature = from_hex(vector.signature);
    EXPECT_TRUE(std::ranges::equal(key.public_key(), public_key));
    EXPECT_TRUE(std::ranges::equal(key.sign(message), signature));
    EXPECT_TRUE(load_ed25519_public_key(public_key));
    EXPECT_TRUE(verify_ed25519(public_key, message, signature));
  }
}

// Adds the group order L to the scalar half of a signature (little-endian).
void add_group_order(std::vector<std::uint8_t>& signature) {
  const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

TEST(Ed25519Test, StrictFormRefusals) {
  const auto& vector = RFC8032_VECTORS[1];
  const auto public_key = from_hex(vector.public_key);
  const auto message = text_of(from_hex(vector.message));

  // The scalar half plus the group order: the same point equation, a non-canonical encoding.
  auto unreduced = from_hex(vector.signature);
  add_group_order(unreduced);
  EXPECT_FALSE(verify_ed25519(public_key, message, unreduced));

  // Identity as key and as R with S = 0 satisfies the equation for every message.
  const auto identity =
      from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  std::vector<std::uint8_t> small_order_signature = identity;
  small_order_signature.resize(64, 0);
  EXPECT_TRUE(load_ed25519_public_key(identity));
  EXPECT_FALSE(verify_ed25519(identity, "any message", small_order_signature));

  // One changed message byte.
  EXPECT_FALSE(verify_ed25519(public_key, "s", from_hex(vector.signature)));

  // Signatures of the wrong length.
  auto signature = from_hex(vector.signature);
  EXPECT_EQ(verify_ed25519(public_key, message, std::span(signature).first(63)).error().text(),
            "Ed25519 signature must be 64 bytes");
  signature.push_back(0);
  EXPECT_FALSE(verify_ed25519(public_key, message, signature));
}

TEST(Ed25519Test, KeyLoading) {
  // The all-zero key is a point (of small order): it loads, and verification refuses it.
  const std::vector<std::uint8_t> zero(32, 0);
  EXPECT_TRUE(load_ed25519_public_key(zero));
  EXPECT_FALSE(verify_ed25519(zero, "", std::vector<std::uint8_t>(64, 0)));
  // Some y coordinates have no x on the curve.
  std::size_t refused = 0;
  for (std::uint8_t y = 2; y < 40; ++y) {
    std::vector<std::uint8_t> key(32, 0);
    key[0] = y;
    if (auto loaded = load_ed25519_public_key(key); !loaded) {
      EXPECT_EQ(loaded.error().text(), "Ed25519 public key is not a point on the curve");
      ++refused;
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_FALSE(load_ed25519_public_key(std::vector<std::uint8_t>(31, 0)));
}

TEST(Ed25519Test, GeneratedKeysSignAndRoundTrip) {
  const auto key = Ed25519SecretKey::generate();
  const auto signature = key.sign("payload");
  EXPECT_TRUE(verify_ed25519(key.public_key(), "payload", signature));
  EXPECT_FALSE(verify_ed25519(key.public_key(), "payloaD", signature));
  auto stored = Ed25519SecretKey::from_bytes(key.bytes());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->public_key(), key.public_key());

  std::vector<std::uint8_t> corrupted(key.bytes().begin(), key.bytes().end());
  corrupted[40] ^= 1;
  EXPECT_EQ(Ed25519SecretKey::from_bytes(corrupted).error().text(),
            "Ed25519 secret key does not match its public half");
  EXPECT_FALSE(Ed25519SecretKey::from_bytes(std::span(corrupted).first(63)));
}

// Wycheproof: every "valid" case verifies, every "invalid" one is refused.
TEST(Ed25519Test, Wycheproof) {
  auto shared = testing::shared_testdata_dir();
  if (!shared) {
    GTEST_SKIP() << "no shared test data beside the checkout";
  }
  const auto suite = nlohmann::json::parse(
      testing::read_file(*shared / "ed25519" / "wycheproof_ed25519_test.json"));
  std::size_t cases = 0;
  for (const auto& group : suite.at("testGroups")) {
    const auto key = from_hex(group.at("publicKey").at("pk").get<std::string>());
    for (const auto& test : group.at("tests")) {
      const auto message = text_of(from_hex(test.at("msg").get<std::string>()));
      const auto signature = from_hex(test.at("sig").get<std::string>());
      const bool accepted = load_ed25519_public_key(key) && verify_ed25519(key, message, signature);
      EXPECT_EQ(accepted, test.at("result") == "valid") << "tcId " << test.at("tcId");
      ++cases;
    }
  }
  EXPECT_EQ(cases, 151u);
}

// The "Taming the many EdDSAs" cases. Strict verification accepts only case 3: mixed-order key
// and R, canonical everything, and the equation holds without the cofactor. The others carry a
// small-order key (0, 1) or R (2), hold only with the cofactor (4, 5), have S not reduced (6, 7)
// or a non-canonical R (8, 9) or key (10, 11).
TEST(Ed25519Test, SpeccheckCases) {
  auto shared = testing::shared_testdata_dir();
  if (!shared) {
    GTEST_SKIP() << "no shared test data beside the checkout";
  }
  const auto cases =
      nlohmann::json::parse(testing::read_file(*shared / "ed25519" / "speccheck_cases.json"));
  ASSERT_EQ(cases.size(), 12u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto key = from_hex(cases[i].at("pub_key").get<std::string>());
    const auto message = text_of(from_hex(cases[i].at("message").get<std::string>()));
    const auto signature = from_hex(cases[i].at("signature").get<std::string>());
    const bool accepted = load_ed25519_public_key(key) && verify_ed25519(key, message, signature);
    EXPECT_EQ(accepted, i == 3) << "case " << i;
  }
}

}  // namespace
}  // namespace brimhold
