/*
 * Checks the attribute queries on files, folders, folder links and names that lead nowhere. The
 * two queries treat absence differently: the one that does not follow links succeeds with an empty
 * value, while the following one fails with the system's text. The tests therefore check the outer
 * result first and the inner value after it.
 */
#include "platform/attributes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness/folder_link.hpp"
#include "harness/system_texts.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::FolderLink;
using brimhold::testing::system_texts;
using brimhold::testing::TempDir;
using brimhold::testing::write_file;
namespace fs = std::filesystem;

TEST(AttributesTest, ReadsEntriesWithoutFollowingLinks) {
  TempDir dir;
  write_file(dir / "file", "12345");
  fs::create_directory(dir / "folder");
  const FolderLink link(dir / "folder", dir / "folder-link");

  struct Case {
    std::string name;
    FileKind kind;
  };
  const Case cases[] = {
      {"file", FileKind::Regular},
      {"folder", FileKind::Directory},
      {"folder-link", FileKind::Link},
  };
  for (const auto& c : cases) {
    auto attributes = attributes_without_following(dir / c.name);
    ASSERT_TRUE(attributes) << c.name << ": " << attributes.error().text();
    // The outer result says whether the query worked, the inner one whether the entry exists; both
    // must hold before the kind is read through two dereferences.
    ASSERT_TRUE(attributes->has_value()) << c.name;
    EXPECT_EQ((*attributes)->kind, c.kind) << c.name;
  }
  EXPECT_EQ((*attributes_without_following(dir / "file"))->size, 5U);
}

TEST(AttributesTest, MissingEntriesAndFilesUsedAsFoldersAreAbsent) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The names cover an absent entry, an absent parent and a regular file in the parent's place.
  // The last must count as absence too, not as a failure.
  for (const char* name : {"missing", "missing/below", "file/below"}) {
    auto attributes = attributes_without_following(dir / name);
    ASSERT_TRUE(attributes) << name << ": " << attributes.error().text();
    EXPECT_FALSE(attributes->has_value()) << name;
  }
}

TEST(AttributesTest, FollowingLinksReachesTheTarget) {
  TempDir dir;
  write_file(dir / "folder" / "file", "123");
  const FolderLink link(dir / "folder", dir / "link");

  auto followed = attributes_following(dir / "link");
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(followed->kind, FileKind::Directory);
  // Here the link is a folder in the middle of the path, so it is passed through and the 3 bytes
  // of the file behind it are reported.
  auto file = attributes_following(dir / "link" / "file");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->kind, FileKind::Regular);
  EXPECT_EQ(file->size, 3U);

  auto missing = attributes_following(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), system_texts().no_such_file);
}

}  // namespace
}  // namespace brimhold::platform
