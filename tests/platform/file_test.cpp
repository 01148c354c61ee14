#include "platform/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>

#include "platform/attributes.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

namespace brimhold::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

std::string read_all(File& file) {
  std::string text;
  std::array<std::uint8_t, 3> buffer{};
  while (true) {
    auto count = file.read(buffer);
    EXPECT_TRUE(count);
    if (!count || *count == 0) {
      return text;
    }
    text.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
}

TEST(FileTest, WritesSyncsAndReadsBack) {
  TempDir dir;
  {
    auto file = create_for_writing(dir / "out");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("hello, world"));
    ASSERT_TRUE(file->sync());
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(file->is_open());
  }
  auto file = open_for_reading(dir / "out");
  ASSERT_TRUE(file);
  auto attributes = file->attributes();
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->kind, FileKind::Regular);
  EXPECT_EQ(attributes->size, 12U);
  EXPECT_EQ(read_all(*file), "hello, world");
}

TEST(FileTest, CreateForWritingTruncates) {
  TempDir dir;
  write_file(dir / "out", "old and long content");
  auto file = create_for_writing(dir / "out");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("new"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_file(dir / "out"), "new");
}

TEST(FileTest, CreateNewRefusesAnExistingName) {
  TempDir dir;
  write_file(dir / "taken", "keep");
  auto refused = create_new(dir / "taken");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "File exists");
  EXPECT_EQ(read_file(dir / "taken"), "keep");

  auto created = create_new(dir / "fresh");
  ASSERT_TRUE(created);
}

TEST(FileTest, OpenOrCreateKeepsContent) {
  TempDir dir;
  write_file(dir / "lock", "kept");
  ASSERT_TRUE(open_or_create(dir / "lock"));
  EXPECT_EQ(read_file(dir / "lock"), "kept");
  ASSERT_TRUE(open_or_create(dir / "new-lock"));
  EXPECT_TRUE(fs::exists(dir / "new-lock"));
}

TEST(FileTest, OpeningAPipeDoesNotWaitForAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto file = open_for_reading(dir / "pipe");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->attributes()->kind, FileKind::Other);
}

TEST(FileTest, OpenFailuresCarryTheSystemReason) {
  TempDir dir;
  auto missing = open_for_reading(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
  auto no_folder = create_for_writing(dir / "no-folder" / "file");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
}

TEST(FileTest, DuplicateSharesThePosition) {
  TempDir dir;
  auto file = create_for_writing(dir / "log");
  ASSERT_TRUE(file);
  auto second = file->duplicate();
  ASSERT_TRUE(second);
  ASSERT_TRUE(file->write_all("one "));
  ASSERT_TRUE(second->write_all("two"));
  file = File();
  second = File();
  EXPECT_EQ(read_file(dir / "log"), "one two");
}

TEST(FileTest, MoveReplacingSwapsInTheNewContent) {
  TempDir dir;
  write_file(dir / "target", "old");
  write_file(dir / ".target.writing", "new");
  ASSERT_TRUE(move_replacing(dir / ".target.writing", dir / "target"));
  EXPECT_EQ(read_file(dir / "target"), "new");
  EXPECT_FALSE(fs::exists(dir / ".target.writing"));

  fs::create_directories(dir / "a" / "tree");
  ASSERT_TRUE(move_replacing(dir / "a" / "tree", dir / "moved"));
  EXPECT_TRUE(fs::is_directory(dir / "moved"));

  auto missing = move_replacing(dir / "missing", dir / "target");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

// On the local file system, and on one that offers neither an exclusive rename nor hard links
// (exFAT through FUSE, as a drive shared with Windows may be mounted).
TEST(FileTest, MoveToFreeNameNeverReplaces) {
  const auto check_in = [](const fs::path& folder) {
    write_file(folder / "first", "first");
    write_file(folder / "second", "second");
    ASSERT_TRUE(move_to_free_name(folder / "first", folder / "moved")) << folder;
    EXPECT_FALSE(fs::exists(folder / "first")) << folder;
    EXPECT_EQ(read_file(folder / "moved"), "first") << folder;

    auto taken = move_to_free_name(folder / "second", folder / "moved");
    ASSERT_FALSE(taken) << folder;
    EXPECT_EQ(taken.error().text(), "File exists");
    EXPECT_EQ(read_file(folder / "moved"), "first") << folder;
    EXPECT_EQ(read_file(folder / "second"), "second") << folder;
  };
  TempDir dir;
  check_in(dir / "local");
  auto volume = testing::case_insensitive_volume(dir / "drive.img", dir / "drive");
  if (!volume.mount) {
    GTEST_SKIP() << "checked on the local file system only: " << volume.failure;
  }
  check_in(volume.mount->point());
}

TEST(FileTest, RemoveFileTakesTheLinkNotItsTarget) {
  TempDir dir;
  write_file(dir / "target", "stays");
  fs::create_symlink(dir / "target", dir / "link");
  ASSERT_TRUE(remove_file(dir / "link"));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "target"), "stays");
  EXPECT_FALSE(remove_file(dir / "link"));
}

TEST(FileTest, CanonicalPathResolvesLinksAndDots) {
  TempDir dir;
  fs::create_directories(dir / "real" / "inner");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  auto resolved = canonical_path(dir / "alias" / "inner" / ".." / "inner");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, fs::canonical(dir / "real" / "inner"));
  EXPECT_FALSE(canonical_path(dir / "missing"));
}

TEST(FileTest, OpenIfPresentTellsMissingFromUnreadable) {
  TempDir dir;
  write_file(dir / "file", "content");

  // Nothing there, a missing folder on the way, a file where a folder should be: no file.
  for (const fs::path& missing : {dir / "absent", dir / "no" / "file", dir / "file" / "below"}) {
    auto opened = open_for_reading_if_present(missing);
    ASSERT_TRUE(opened) << missing;
    EXPECT_FALSE(*opened) << missing;
  }

  auto present = open_for_reading_if_present(dir / "file");
  ASSERT_TRUE(present);
  ASSERT_TRUE(*present);
  EXPECT_EQ(read_all(**present), "content");

  // A dangling link is a missing file like any other.
  fs::create_symlink(dir / "gone", dir / "dangling");
  auto dangling = open_for_reading_if_present(dir / "dangling");
  ASSERT_TRUE(dangling);
  EXPECT_FALSE(*dangling);
}

TEST(FileTest, CreateNewIfFreeLeavesExistingEntriesAlone) {
  TempDir dir;
  write_file(dir / "taken", "keep");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  for (const char* name : {"taken", "folder", "dangling"}) {
    auto created = create_new_if_free(dir / name);
    ASSERT_TRUE(created) << name;
    EXPECT_FALSE(*created) << name;
  }
  EXPECT_EQ(read_file(dir / "taken"), "keep");
  EXPECT_FALSE(fs::exists(dir / "gone"));

  auto created = create_new_if_free(dir / "free");
  ASSERT_TRUE(created);
  ASSERT_TRUE(*created);
  ASSERT_TRUE((*created)->write_all("new"));
  EXPECT_EQ(read_file(dir / "free"), "new");

  // Any other failure is an error, not a taken name.
  EXPECT_FALSE(create_new_if_free(dir / "missing" / "file"));
}

}  // namespace
}  // namespace brimhold::platform
