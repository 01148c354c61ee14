#include "support/base64.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brimhold
