#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <random>
#include <string>

namespace brimhold {
namespace {

TEST(Base64Test, DecodesTheStandardPaddedForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : cases) {
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes) << text;
    EXPECT_EQ(encode_base64(bytes), text);
  }
}

TEST(Base64Test, RefusesEveryOtherForm) {
  const std::string refused[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zm9v\nYmFy",  // line break
      "Zm9v YmFy",   // space
      " Zm9v",       // leading whitespace
      "Zm9v\n",      // trailing line feed
      "-_-_",        // URL-safe alphabet
      "Zh==",        // unused bits not zero
      "Zg==Zg==",    // data after the padding
      "Zg===",       // too much padding
      "Z===",        // a lone character
      "Zm9v!",       // a foreign character
  };
  for (const auto& text : refused) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().text(),
              "Invalid Base64: expected the standard alphabet with padding and nothing else");
  }
}

// libsodium's strict decoder (the standard alphabet, padding required, no ignored characters,
// all input consumed) on the same inputs: both take and refuse exactly the same texts.
TEST(Base64Test, AgreesWithLibsodiumsStrictDecoder) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 random(20240611);
  const std::string alphabet = "AQgw/+9=\n -_Zz";
  std::size_t accepted = 0;
  for (int round = 0; round < 100'000; ++round) {
    std::string text(random() % 13, ' ');
    for (char& c : text) {
      c = alphabet[random() % alphabet.size()];
    }
    std::string expected(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    const bool sodium_accepts =
        sodium_base642bin(reinterpret_cast<unsigned char*>(expected.data()), expected.size(),
                          text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) == 0 &&
        end == text.data() + text.size();
    auto decoded = decode_base64(text);
    ASSERT_EQ(decoded.has_value(), sodium_accepts) << text;
    if (sodium_accepts) {
      expected.resize(length);
      EXPECT_EQ(*decoded, expected) << text;
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 100u);
}

}  // namespace
}  // namespace brimhold
