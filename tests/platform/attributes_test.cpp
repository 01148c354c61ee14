#include "platform/attributes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace brimhold::platform {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

TEST(AttributesTest, ReadsEntriesWithoutFollowingLinks) {
  TempDir dir;
  write_file(dir / "file", "12345");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "file-link");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  struct Case {
    std::string name;
    FileKind kind;
  };
  const Case cases[] = {
      {"file", FileKind::Regular},   {"folder", FileKind::Directory},
      {"file-link", FileKind::Link}, {"folder-link", FileKind::Link},
      {"dangling", FileKind::Link},
  };
  for (const auto& c : cases) {
    auto attributes = attributes_without_following(dir / c.name);
    ASSERT_TRUE(attributes) << c.name << ": " << attributes.error().text();
    ASSERT_TRUE(attributes->has_value()) << c.name;
    EXPECT_EQ((*attributes)->kind, c.kind) << c.name;
  }
  EXPECT_EQ((*attributes_without_following(dir / "file"))->size, 5U);
}

TEST(AttributesTest, MissingEntriesAndFilesUsedAsFoldersAreAbsent) {
  TempDir dir;
  write_file(dir / "file", "x");
  for (const char* name : {"missing", "missing/below", "file/below"}) {
    auto attributes = attributes_without_following(dir / name);
    ASSERT_TRUE(attributes) << name;
    EXPECT_FALSE(attributes->has_value()) << name;
  }
}

TEST(AttributesTest, OtherFailuresCarryTheSystemReason) {
  TempDir dir;
  auto attributes = attributes_without_following(dir / std::string(300, 'n'));
  ASSERT_FALSE(attributes);
  EXPECT_EQ(attributes.error().text(), "File name too long");
}

TEST(AttributesTest, FollowingLinksReachesTheTarget) {
  TempDir dir;
  write_file(dir / "file", "123");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  auto followed = attributes_following(dir / "link");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->kind, FileKind::Regular);
  EXPECT_EQ(followed->size, 3U);

  auto dangling = attributes_following(dir / "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().text(), "No such file or directory");
}

}  // namespace
}  // namespace brimhold::platform
