/*
 * Runs the Windows path rules through validate_installation_path with the text of a folder that
 * exists, so that form and disk are judged together. The table test derives each absolute local
 * path from that folder and expects either the unchanged path or one exact message. The junction
 * test then reaches a real folder through a link and expects the link itself to be named.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "platform/path_text.hpp"
#include "storage/installation_path.hpp"
#include "storage/installation_path_cases.hpp"

namespace brimhold {
namespace {

using namespace installation_path_cases;

using brimhold::testing::FolderLink;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string LINKS = "Symbolic links and reparse points are not allowed in managed paths: ";

// The Windows form of the rules, on real folders: the context of a Windows build judges the
// chosen folder by these.
TEST(InstallationPathWindowsTest, RulesInOrderOnRealFolders) {
  TempDir dir;
  fs::create_directory(dir / "Games");
  // The temporary folder's own text, as "C:\users\...\Temp\brimhold-test-..."
  const std::string games = platform::path_text(dir / "Games");
  // Keeps the subtraction in `padded` from wrapping around and leaves the short accepted rows
  // under the length limit. With 60 bytes in `games`, padded(149) adds one backslash and 88
  // letters.
  ASSERT_LT(games.size(), 100U);
  const std::string drive = games.substr(0, 2);
  // Starts with a backslash but has no drive, so it depends on the current drive and counts as not
  // absolute.
  const std::string below_root = games.substr(2);
  // Padding that brings `games` + "\" + padding to `bytes` bytes.
  const auto padded = [&](std::size_t bytes) {
    return games + "\\" + std::string(bytes - games.size() - 1, 'a');
  };
  struct Case {
    std::string path;
    std::string expected;  // empty: accepted and returned as it is
  };
  const Case cases[] = {
      {games, ""},
      {games + "\\", ""},
      {games + "\\Brimhold", ""},
      {drive + "\\", DRIVE_ROOT},
      {drive, NOT_ABSOLUTE},
      {"Games", NOT_ABSOLUTE},
      {below_root, NOT_ABSOLUTE},
      {games + "\\..\\Brimhold", DOTS},
      {games + "\\.\\Brimhold", DOTS},
      {"\\\\server\\share\\Games", NOT_LOCAL},
      {"\\\\?\\" + games, NOT_LOCAL},
      {"\\\\.\\" + games, NOT_LOCAL},
      {padded(149), ""},
      {padded(150), TOO_LONG},
  };
  for (const Case& c : cases) {
    auto result = validate_installation_path(platform::path_from_text(c.path));
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << c.path << ": " << result.error().text();
      // Acceptance must not normalise the text: the row with a trailing backslash comes back with
      // it.
      EXPECT_EQ(platform::path_text(*result), c.path);
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().text(), c.expected) << c.path;
    }
  }
}

TEST(InstallationPathWindowsTest, AJunctionOnTheWayIsRefusedByName) {
  TempDir dir;
  fs::create_directory(dir / "real");
  const FolderLink link(dir / "real", dir / "junction");
  const std::string junction = platform::path_text(dir / "junction");

  // A forward slash, a trailing backslash and the bare junction must all lead to the same message,
  // which ends at the junction.
  for (const std::string& chosen : {junction + "\\Brimhold", junction + "/Brimhold\\", junction}) {
    auto refused = validate_installation_path(platform::path_from_text(chosen));
    ASSERT_FALSE(refused) << chosen;
    EXPECT_EQ(refused.error().text(), LINKS + junction) << chosen;
  }
  EXPECT_TRUE(validate_installation_path(dir / "real" / "Brimhold"));
}

}  // namespace
}  // namespace brimhold
