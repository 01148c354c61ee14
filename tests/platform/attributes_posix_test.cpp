/*
 * Checks how the two attribute queries treat symbolic links on POSIX systems, and that a failure
 * other than absence keeps the system's reason. Without following, a link is reported as a link
 * even when its target is missing; with following, the target is reported or the query fails. Each
 * test builds its entries in a fresh TempDir.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness/temp_dir.hpp"
#include "platform/attributes.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::TempDir;
using brimhold::testing::write_file;
namespace fs = std::filesystem;

TEST(AttributesPosixTest, SymbolicLinksToFilesAndNowhereAreLinks) {
  TempDir dir;
  write_file(dir / "file", "123");
  fs::create_symlink(dir / "file", dir / "file-link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"file-link", "dangling"}) {
    auto attributes = attributes_without_following(dir / name);
    ASSERT_TRUE(attributes && attributes->has_value()) << name;
    EXPECT_EQ((*attributes)->kind, FileKind::Link) << name;
  }

  auto followed = attributes_following(dir / "file-link");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->kind, FileKind::Regular);
  EXPECT_EQ(followed->size, 3U);
  auto dangling = attributes_following(dir / "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().text(), "No such file or directory");
}

// Wine reports a name longer than a folder entry can hold as missing, so this failure is
// provoked on POSIX systems only.
TEST(AttributesPosixTest, OtherFailuresCarryTheSystemReason) {
  TempDir dir;
  // One name of 300 bytes exceeds the usual limit of 255, so the lookup must end in an error, not
  // in an absent entry.
  auto attributes = attributes_without_following(dir / std::string(300, 'n'));
  ASSERT_FALSE(attributes);
  EXPECT_EQ(attributes.error().text(), "File name too long");
}

}  // namespace
}  // namespace brimhold::platform
