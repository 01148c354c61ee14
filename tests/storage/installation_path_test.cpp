/*
 * Checks the installation path rules from two sides: their Windows form on plain strings, and the
 * refusal of links on real folders. The first test runs a table through
 * validate_windows_installation_path_form, and an empty expected text means the path is accepted.
 * The second calls validate_installation_path below a temporary folder, once directly and once
 * through a link to the same place.
 */
#include "storage/installation_path.hpp"
#include "storage/installation_path_cases.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "platform/path_text.hpp"

namespace brimhold {
namespace {

using namespace installation_path_cases;

using brimhold::testing::FolderLink;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(WindowsInstallationPathFormTest, RulesInOrder) {
  // Several rows break two rules at once and so pin the order. "\\server\share" is reported as a
  // root rather than as not local, "\\server\share\..\Games" for its dots, and the NUL row for its
  // NUL although ".." follows.
  const PathCase cases[] = {
      {"C:\\Games", ""},
      {"C:\\Games\\", ""},
      {"c:/Games/Brimhold", ""},
      {"D:\\", DRIVE_ROOT},
      {"D:", NOT_ABSOLUTE},
      {"D:Games", NOT_ABSOLUTE},
      {"Games", NOT_ABSOLUTE},
      {"\\Games", NOT_ABSOLUTE},
      {"", NOT_ABSOLUTE},
      {"C:\\Games\\..\\Brimhold", DOTS},
      {"C:\\Games\\.\\Brimhold", DOTS},
      {"C:\\Games\\..", DOTS},
      {"\\\\server\\share\\Games", NOT_LOCAL},
      {"//server/share/Games", NOT_LOCAL},
      {"\\\\server\\share", DRIVE_ROOT},
      {"\\\\?\\C:\\Games", NOT_LOCAL},
      {"\\\\?\\UNC\\server\\share\\Games", NOT_LOCAL},
      {"\\\\.\\PhysicalDrive0\\Games", NOT_LOCAL},
      {"\\\\server\\share\\..\\Games", DOTS},
      // 149 and 150 bytes of ASCII.
      {"C:\\" + std::string(146, 'a'), ""},
      {"C:\\" + std::string(147, 'a'), TOO_LONG},
      // 100 characters, 30 of them two-byte letters: 130 bytes.
      {"C:\\" + two_byte_letters(30) + std::string(67, 'a'), ""},
      // 90 characters, 60 of them two-byte letters: 150 bytes.
      {"C:\\" + two_byte_letters(60) + std::string(27, 'a'), TOO_LONG},
      // A NUL would end the path early in every system call.
      {std::string("C:\\Games\0\\..", 12), HAS_NUL},
      {std::string("\0", 1), HAS_NUL},
  };
  for (const auto& c : cases) {
    auto result = validate_windows_installation_path_form(c.path);
    if (c.expected.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on an accepted result.
      EXPECT_TRUE(result) << c.path << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().text(), c.expected) << c.path;
    }
  }
}

TEST(InstallationPathTest, AFolderStillToBeCreatedPassesUnlessALinkLeadsThere) {
  TempDir dir;
  fs::create_directory(dir / "real");
  const FolderLink link(dir / "real", dir / "junction");

  auto fresh = validate_installation_path(dir / "real" / "Brimhold");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, dir / "real" / "Brimhold");

  // The chosen folder is the same missing one as above, so only the way to it differs. The error
  // names the link, not the whole chosen path.
  auto linked = validate_installation_path(dir / "junction" / "Brimhold");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(),
            "Symbolic links and reparse points are not allowed in managed paths: " +
                platform::path_text(dir / "junction"));
}

}  // namespace
}  // namespace brimhold
