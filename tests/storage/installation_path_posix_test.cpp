#include <gtest/gtest.h>

#include <string>

#include "storage/installation_path.hpp"
#include "storage/installation_path_cases.hpp"

namespace brimhold {
namespace {

using namespace installation_path_cases;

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
