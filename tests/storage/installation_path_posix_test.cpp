#include <gtest/gtest.h>

#include <string>

#include "storage/installation_path.hpp"

namespace brimhold {
namespace {

const std::string NOT_ABSOLUTE = "Choose an absolute installation path";
const std::string DOTS = "Installation path must not contain dot components";
const std::string DRIVE_ROOT = "A drive root cannot be used for installation";
const std::string TOO_LONG = "Choose a shorter installation path (under 150 characters)";
const std::string HAS_NUL = "Installation path must not contain NUL characters";

// "é" is two bytes in UTF-8.
std::string two_byte_letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "\xC3\xA9";
  }
  return text;
}

struct PathCase {
  std::string path;
  std::string expected;  // empty: accepted
};

TEST(InstallationPathPosixTest, RulesInOrder) {
  const PathCase cases[] = {
      {"/Games", ""},
      {"/home/player/Games/", ""},
      {"Games", NOT_ABSOLUTE},
      {"./Games", NOT_ABSOLUTE},
      {"", NOT_ABSOLUTE},
      {"/home/player/../Brimhold", DOTS},
      {"/home/./Brimhold", DOTS},
      {"/home/..", DOTS},
      {"/", DRIVE_ROOT},
      {"//", DRIVE_ROOT},
      {"/" + std::string(148, 'a'), ""},
      {"/" + std::string(149, 'a'), TOO_LONG},
      {"/" + two_byte_letters(30) + std::string(69, 'a'), ""},
      {"/" + two_byte_letters(60) + std::string(29, 'a'), TOO_LONG},
      // Bytes that are not UTF-8 count as the three bytes of U+FFFD.
      {"/a" + std::string(49, '\xFF'), ""},
      {"/aa" + std::string(49, '\xFF'), TOO_LONG},
      // A NUL would end the path early in every system call: "/\0Games" would be "/".
      {std::string("/\0Games", 7), HAS_NUL},
      {std::string("/home/player/Games\0", 19), HAS_NUL},
      {std::string("Games\0", 6), HAS_NUL},
  };
  for (const auto& c : cases) {
    auto result = validate_installation_path(c.path);
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << c.path << ": " << result.error().text();
      EXPECT_EQ(result->native(), c.path);
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().text(), c.expected) << c.path;
    }
  }
}

}  // namespace
}  // namespace brimhold
