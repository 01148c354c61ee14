#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "harness/mounts.hpp"
#include "harness/temp_dir.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/file_clone.hpp"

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

// A range clone joins whole blocks of one file to another at block-aligned offsets, and leaves
// the target as it was where it cannot: a range off the block boundaries, a volume without shared
// blocks.
TEST(FilePosixTest, ARangeCloneSharesWholeBlocksWhereTheVolumeAllows) {
  struct Case {
    const char* volume;
    std::function<brimhold::testing::MountAttempt(const fs::path&)> mount;  // none: ext4
    bool clones;
  };
  const Case cases[] = {
      {"btrfs",
       [](const fs::path& dir) {
         return brimhold::testing::copy_on_write_volume(dir / "cow.img", dir / "cow", "btrfs");
       },
       true},
      {"XFS",
       [](const fs::path& dir) {
         return brimhold::testing::copy_on_write_volume(dir / "cow.img", dir / "cow", "xfs");
       },
       true},
      {"ext4", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    TempDir dir;
    brimhold::testing::MountAttempt mounted;
    fs::path where = dir.path();
    if (c.mount) {
      mounted = c.mount(dir.path());
      if (!mounted.mount) {
        ADD_FAILURE() << "no " << c.volume << " volume: " << mounted.failure;
        continue;
      }
      where = mounted.mount->point();
    }
    std::string content(256 << 10, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
      content[i] = static_cast<char>((i * 2654435761U) >> 13);
    }
    write_file(where / "source", content);
    auto source = open_for_reading(where / "source");
    auto target = create_new(where / "target");
    ASSERT_TRUE(source && target);
    auto block = clone_block_bytes(*target);
    ASSERT_TRUE(block) << block.error().text();
    ASSERT_GT(*block, 0u);
    ASSERT_EQ(content.size() % (4 * *block), 0u);

    auto whole = clone_range(*source, *block, *target, 0, 2 * *block);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(*whole, c.clones);
    const std::string cloned = c.clones ? content.substr(*block, 2 * *block) : "";
    EXPECT_TRUE(read_file(where / "target") == cloned);
    // Off the block boundaries: refused, the target as it was.
    auto off = clone_range(*source, 1, *target, cloned.size(), *block);
    ASSERT_TRUE(off) << off.error().text();
    EXPECT_FALSE(*off);
    EXPECT_TRUE(read_file(where / "target") == cloned);
    if (c.clones) {
      // The clone is the target's own: writing it leaves the source as it was.
      ASSERT_TRUE(target->write_all(std::string_view("written over")));
      EXPECT_TRUE(read_file(where / "source") == content);
      EXPECT_EQ(read_file(where / "target").substr(0, 12), "written over");
    }
  }
}

}  // namespace
}  // namespace brimhold::platform
