#include <gtest/gtest.h>

#include <string>

#include "storage/managed_files.hpp"
#include "support/temp_dir.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string LINKS = "Symbolic links and reparse points are not allowed in managed paths: ";

TEST(RefuseLinksInPathTest, NamesTheFirstLinkOnTheWay) {
  TempDir dir;
  fs::create_directories(dir / "real" / "Games");
  write_file(dir / "real" / "Games" / "file", "x");
  fs::create_directory_symlink(dir / "real", dir / "junction");
  fs::create_symlink(dir / "real" / "Games" / "file", dir / "real" / "Games" / "file-link");
  fs::create_symlink(dir / "nowhere", dir / "real" / "dangling");

  struct Case {
    fs::path path;
    std::string expected;  // empty: accepted
  };
  const Case cases[] = {
      {dir / "real" / "Games", ""},
      {dir / "real" / "Games" / "file", ""},
      {dir / "real" / "Games" / "not-yet" / "deeper", ""},
      {dir / "real" / "Games" / "file" / "below-a-file", ""},
      {dir / "junction", LINKS + (dir / "junction").string()},
      {dir / "junction" / "Games" / "Brimhold", LINKS + (dir / "junction").string()},
      {dir / "junction" / "not-yet", LINKS + (dir / "junction").string()},
      {dir / "real" / "Games" / "file-link",
       LINKS + (dir / "real" / "Games" / "file-link").string()},
      {dir / "real" / "dangling", LINKS + (dir / "real" / "dangling").string()},
      {fs::path((dir / "junction").string() + "/"), LINKS + (dir / "junction").string()},
  };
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
  const fs::path too_long = dir / std::string(300, 'n');
  auto result = refuse_links_in_path(too_long / "below");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Inspect " + too_long.string() + ": File name too long");
}

}  // namespace
}  // namespace brimhold
