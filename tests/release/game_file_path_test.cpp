/*
 * Runs validate_game_file_path over a table of paths, each paired with the exact error text it
 * must give or with an empty string when it must pass. One loop checks the rows, so covering
 * another rule takes one more row.
 */
#include "release/game_file_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brimhold {
namespace {

struct PathCase {
  std::string path;
  std::string expected;  // empty: accepted
};

TEST(GameFilePathTest, RulesInOrder) {
  const std::string unsafe = "Unsafe game file path";
  const std::string windows = "Unsafe Windows game file path";
  const std::string device = "Windows device names are not allowed";
  const std::string reserved = "Reserved launcher file path";
  const std::string invalid = "Invalid game file path";
  // The length rows bracket two limits: a path of 109 + 1 + 110 = 220 characters passes and 221
  // fails, and a single component passes at 128 and fails at 129. A row such as .launcher/CON
  // breaks two rules, so its text fixes which check comes first.
  const PathCase cases[] = {
      {"a/b/c.txt", ""},
      {"Data Files/readme.txt", ""},
      {"a/b /c", windows},
      {"/a", unsafe},
      {"a/", unsafe},
      {"a//b", unsafe},
      {"./a", unsafe},
      {"a/../b", unsafe},
      {"a\\b", windows},
      {"...", windows},
      {"a.", windows},
      {"tab\there", windows},
      {std::string("x\x7f"), windows},
      {"con", device},
      {"Con.txt", device},
      {"data/nul.dat", device},
      {"COM1.log", device},
      {"lpt9", device},
      {"conout$.x", device},
      {"CON1", ""},
      {"COM10", ""},
      {"console.txt", ""},
      {"CON .txt", ""},
      {".launcher-receipt.json", reserved},
      {".LAUNCHER", reserved},
      {"sub/.launcher.lock", reserved},
      {".launcherx", reserved},
      {".launche", ""},
      {"x.launcher", ""},
      {std::string(109, 'a') + "/" + std::string(110, 'b'), ""},
      {std::string(110, 'a') + "/" + std::string(110, 'b'), invalid},
      {std::string(128, 'a') + "/b", ""},
      {std::string(129, 'a') + "/b", unsafe},
      {"caf\xc3\xa9/CON", invalid},
      {"", invalid},
      {".launcher/CON", device},
  };
  for (const auto& c : cases) {
    auto result = validate_game_file_path(c.path);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.path << ": " << result.error().text();
    } else {
      // ASSERT leaves the test here, because error() must not be read from an accepted result.
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().text(), c.expected) << c.path;
    }
  }
}

}  // namespace
}  // namespace brimhold
