#include "storage/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brimhold {
namespace {

TEST(Utf8LossyTest, KeepsWellFormedTextAndReplacesEachIllFormedPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
      {"\xFF", r},
      {"a\xC3", "a" + r},                   // cut short at the end
      {"\xE2\x82z", r + "z"},               // cut short: one replacement for both bytes
      {"\xC0\xAF", r + r},                  // overlong lead
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xF0\x9F\x8E", r},                  // three of four bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace brimhold
