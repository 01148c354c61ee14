/*
 * Covers refuse_links_in_path, which inspects a path's components and fails with the name of the
 * first link. A table mixes real, missing and linked paths, where an empty expected text means
 * success. A second test checks that a component the system cannot inspect is an error, unlike one
 * that is merely missing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wine.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

using testing::make_file_link;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string LINKS = "Symbolic links and reparse points are not allowed in managed paths: ";

TEST(RefuseLinksInPathTest, NamesTheFirstLinkOnTheWay) {
  TempDir dir;
  fs::create_directories(dir / "real" / "Games");
  write_file(dir / "real" / "Games" / "file", "x");
  const testing::FolderLink junction(dir / "real", dir / "junction");
  // The second link is tried only if the first was made, and both rows are left out unless both
  // succeed.
  const bool file_links =
      make_file_link(dir / "real" / "Games" / "file", dir / "real" / "Games" / "file-link") &&
      make_file_link(dir / "nowhere", dir / "real" / "dangling");

  struct Case {
    fs::path path;
    std::string expected;  // empty: accepted
  };
  // Missing components are accepted, even below a regular file. The row with a trailing slash
  // expects the junction named without that slash.
  std::vector<Case> cases = {
      {dir / "real" / "Games", ""},
      {dir / "real" / "Games" / "file", ""},
      {dir / "real" / "Games" / "not-yet" / "deeper", ""},
      {dir / "real" / "Games" / "file" / "below-a-file", ""},
      {dir / "junction", LINKS + (dir / "junction").string()},
      {dir / "junction" / "Games" / "Brimhold", LINKS + (dir / "junction").string()},
      {dir / "junction" / "not-yet", LINKS + (dir / "junction").string()},
      {fs::path((dir / "junction").string() + "/"), LINKS + (dir / "junction").string()},
  };
  // Links to files, where this system makes them without privileges (not under Wine).
  if (file_links) {
    cases.push_back({dir / "real" / "Games" / "file-link",
                     LINKS + (dir / "real" / "Games" / "file-link").string()});
    // The target does not exist, so a check that followed the link would take it for a missing
    // file and accept it.
    cases.push_back({dir / "real" / "dangling", LINKS + (dir / "real" / "dangling").string()});
  }
  for (const auto& c : cases) {
    auto result = refuse_links_in_path(c.path);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.path << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().text(), c.expected);
    }
  }
}

TEST(RefuseLinksInPathTest, APrefixThatCannotBeInspectedFails) {
  TempDir dir;
  // Common file systems limit one name to 255 bytes or characters, so 300 letters make the lookup
  // fail.
  const fs::path too_long = dir / std::string(300, 'n');
  if (testing::under_wine()) {
    GTEST_SKIP() << "Wine reports an over-long name as missing";
  }
  auto result = refuse_links_in_path(too_long / "below");
  // The error names the over-long component and not "below", because the walk ends at the first
  // prefix it cannot inspect.
  ASSERT_FALSE(result);
  // Followed by the system's words for a name that is too long.
  EXPECT_TRUE(result.error().text().starts_with("Inspect " + too_long.string() + ": "))
      << result.error().text();
}

}  // namespace
}  // namespace brimhold
