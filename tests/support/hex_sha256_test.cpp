/*
 * Checks that digest text and digest bytes convert both ways without loss, and that a hash fed in
 * pieces or copied midway agrees with the one-call form.
 */
#include <gtest/gtest.h>

#include "support/hex.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

TEST(HexTest, DecodesLowercaseDigestsOnly) {
  const std::string digits = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1eff";
  auto decoded = decode_sha256_hex(digits);
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)[0], 0x00);
  EXPECT_EQ((*decoded)[10], 0x0a);
  EXPECT_EQ((*decoded)[31], 0xff);
  EXPECT_EQ(to_hex(*decoded), digits);

  // One digit short (63), one too many (65), then 64 digits ending in an uppercase or a non-hex
  // letter, and empty text.
  for (std::string bad : {digits.substr(1), digits + "0", std::string(63, 'a') + "A",
                          std::string(63, 'a') + "g", std::string()}) {
    auto refused = decode_sha256_hex(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text(), "Expected a lowercase SHA-256 or key hex value");
  }
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 split;
  split.update(std::string_view("a"));
  split.update(std::string_view("bc"));
  EXPECT_EQ(split.finish_hex(), sha256_hex("abc"));
}

TEST(Sha256Test, CopyTakesAnIntermediateDigestAndTheOriginalGoesOn) {
  Sha256 running;
  running.update(std::string_view("ab"));
  // The digest is taken from a copy, so running keeps its state after "ab" and adding "c" gives
  // the digest of "abc".
  EXPECT_EQ(running.copy().finish_hex(), sha256_hex("ab"));
  running.update(std::string_view("c"));
  EXPECT_EQ(running.finish_hex(), sha256_hex("abc"));
}

}  // namespace
}  // namespace brimhold
