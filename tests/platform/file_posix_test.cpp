#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness/mounts.hpp"
#include "harness/temp_dir.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::read_file;
using brimhold::testing::TempDir;
using brimhold::testing::write_file;
namespace fs = std::filesystem;

TEST(FilePosixTest, OpeningAPipeDoesNotWaitForAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto file = open_for_reading(dir / "pipe");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->attributes()->kind, FileKind::Other);
}

// A file system that offers neither an exclusive rename nor hard links (exFAT through FUSE, as a
// drive shared with Windows may be mounted).
TEST(FilePosixTest, MoveToFreeNameNeverReplacesWithoutExclusiveRename) {
  TempDir dir;
  auto volume = brimhold::testing::case_insensitive_volume(dir / "drive.img", dir / "drive");
  if (!volume.mount) {
    GTEST_SKIP() << volume.failure;
  }
  const fs::path folder = volume.mount->point();
  write_file(folder / "first", "first");
  write_file(folder / "second", "second");
  ASSERT_TRUE(move_to_free_name(folder / "first", folder / "moved"));
  EXPECT_FALSE(fs::exists(folder / "first"));
  EXPECT_EQ(read_file(folder / "moved"), "first");
  auto taken = move_to_free_name(folder / "second", folder / "moved");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "File exists");
  EXPECT_EQ(read_file(folder / "moved"), "first");
  EXPECT_EQ(read_file(folder / "second"), "second");
}

TEST(FilePosixTest, LinksToFilesAndToNowhere) {
  TempDir dir;
  write_file(dir / "target", "stays");
  write_file(dir / "doomed" / "file", "x");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "target", dir / "doomed" / "to-file");
  fs::create_symlink(dir / "gone", dir / "dangling");

  // A dangling link is a missing file for reading and a taken name for creating.
  auto dangling = open_for_reading_if_present(dir / "dangling");
  ASSERT_TRUE(dangling);
  EXPECT_FALSE(*dangling);
  auto created = create_new_if_free(dir / "dangling");
  ASSERT_TRUE(created);
  EXPECT_FALSE(*created);
  EXPECT_FALSE(fs::exists(dir / "gone"));

  // Removing takes the link, never its target.
  ASSERT_TRUE(remove_tree(dir / "doomed"));
  ASSERT_TRUE(remove_file(dir / "link"));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "target"), "stays");
}

}  // namespace
}  // namespace brimhold::platform
