/*
 * Runs the platform layer's file functions against real files, with a TempDir of its own for each
 * test. Calls return a result that tests false on failure and then carries an error text, so the
 * tests assert the result before they dereference it. Expected system messages come from
 * system_texts(), which keeps the wording of a particular system out of the tests. Contents are
 * mostly set up and inspected with the harness's write_file and read_file, so a mistake in the
 * functions under test is not hidden by using them on both sides.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "harness/folder_link.hpp"
#include "harness/system_texts.hpp"
#include "harness/temp_dir.hpp"
#include "platform/attributes.hpp"
#include "platform/path_text.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::FolderLink;
using brimhold::testing::read_file;
using brimhold::testing::system_texts;
using brimhold::testing::TempDir;
using brimhold::testing::write_file;
namespace fs = std::filesystem;

// The three-byte buffer forces several reads even for short texts: "hello, world" needs at least
// four, then one that returns zero and ends the loop. A failed read is recorded as a test failure
// and ends it too, with the text so far.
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
    // The inner block limits the writer's life, so the reader below opens the file after the
    // writer has been closed and destroyed.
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
  // The old content is longer than the new on purpose: without truncation the file would read "new
  // and long content".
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
  EXPECT_EQ(refused.error().text(), system_texts().file_exists);
  EXPECT_EQ(read_file(dir / "taken"), "keep");

  auto created = create_new(dir / "fresh");
  ASSERT_TRUE(created);
}

TEST(FileTest, AppendingAddsToTheEnd) {
  TempDir dir;
  // The first round finds no file and has to create it; the second opens it again and must start
  // after "one ". Opening anew each time shows that the position comes from the file, not from a
  // handle kept open.
  for (const char* line : {"one ", "two"}) {
    auto file = open_for_appending(dir / "log");
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write_all(line));
    auto attributes = file->attributes();
    ASSERT_TRUE(attributes) << attributes.error().text();
    EXPECT_EQ(attributes->kind, FileKind::Regular);
  }
  EXPECT_EQ(read_file(dir / "log"), "one two");
}

TEST(FileTest, CreateForWritingRefusesAnythingButARegularFile) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "target");
  // The link leads to a folder, so following it does not reach a regular file either.
  const FolderLink link(dir / "target", dir / "link");
  for (const char* name : {"folder", "link"}) {
    auto refused = create_for_writing(dir / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text(), "Expected a regular file: " + path_text(dir / name));
  }
  // A refused call must not have left anything behind in the folder the link leads to.
  EXPECT_TRUE(fs::is_empty(dir / "target"));
}

TEST(FileTest, OpenOrCreateKeepsContent) {
  TempDir dir;
  write_file(dir / "lock", "kept");
  // The returned file is a temporary and is gone at the end of the statement, before the content
  // is read.
  ASSERT_TRUE(open_or_create(dir / "lock"));
  EXPECT_EQ(read_file(dir / "lock"), "kept");
  ASSERT_TRUE(open_or_create(dir / "new-lock"));
  EXPECT_TRUE(fs::exists(dir / "new-lock"));
}

TEST(FileTest, OpenFailuresCarryTheSystemReason) {
  TempDir dir;
  auto missing = open_for_reading(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), system_texts().no_such_file);
  // Here the folder is what is missing, and the call must report that without creating it.
  auto no_folder = create_for_writing(dir / "no-folder" / "file");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(), system_texts().no_such_folder);
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
}

TEST(FileTest, DuplicateSharesThePosition) {
  TempDir dir;
  auto file = create_for_writing(dir / "log");
  ASSERT_TRUE(file);
  auto second = file->duplicate();
  ASSERT_TRUE(second);
  // The two writes land one after the other only if both handles share one position. With separate
  // positions the second would start at 0 and leave "two ".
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

  // Whole folders can be moved as well, here to a name that does not exist yet.
  fs::create_directories(dir / "a" / "tree");
  ASSERT_TRUE(move_replacing(dir / "a" / "tree", dir / "moved"));
  EXPECT_TRUE(fs::is_directory(dir / "moved"));

  auto missing = move_replacing(dir / "missing", dir / "target");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), system_texts().no_such_file);
}

TEST(FileTest, MoveToFreeNameNeverReplaces) {
  TempDir dir;
  write_file(dir / "first", "first");
  write_file(dir / "second", "second");
  ASSERT_TRUE(move_to_free_name(dir / "first", dir / "moved"));
  EXPECT_FALSE(fs::exists(dir / "first"));
  EXPECT_EQ(read_file(dir / "moved"), "first");

  auto taken = move_to_free_name(dir / "second", dir / "moved");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), system_texts().name_taken);
  EXPECT_EQ(read_file(dir / "moved"), "first");
  EXPECT_EQ(read_file(dir / "second"), "second");
}

TEST(FileTest, RemoveFileTakesTheLinkNotItsTarget) {
  TempDir dir;
  write_file(dir / "target" / "file", "stays");
  ASSERT_TRUE(remove_file(dir / "target" / "file"));
  EXPECT_FALSE(fs::exists(dir / "target" / "file"));

  write_file(dir / "target" / "file", "stays");
  const FolderLink link(dir / "target", dir / "link");
  auto removed = remove_file(dir / "link");
  // Checked before the possible skip below, so the target's content is verified even where the
  // link cannot be removed.
  EXPECT_EQ(read_file(dir / "target" / "file"), "stays");
  if (const auto reason = brimhold::testing::why_folder_links_stay(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ASSERT_TRUE(removed) << removed.error().text();
  // symlink_status looks at the link itself; a plain exists would follow it to the target folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_FALSE(remove_file(dir / "link"));
}

TEST(FileTest, CanonicalPathResolvesLinksAndDots) {
  TempDir dir;
  fs::create_directories(dir / "real" / "inner");
  const FolderLink link(dir / "real", dir / "alias");
  auto resolved = canonical_path(dir / "alias" / "inner" / ".." / "inner");
  ASSERT_TRUE(resolved);
  // The expected path goes through fs::canonical because the temporary folder may itself lie
  // behind a link.
  EXPECT_EQ(*resolved, fs::canonical(dir / "real" / "inner"));
  EXPECT_FALSE(canonical_path(dir / "missing"));
}

TEST(FileTest, OpenIfPresentTellsMissingFromUnreadable) {
  TempDir dir;
  write_file(dir / "file", "content");

  // Nothing there, a missing folder on the way, a file where a folder should be: no file.
  for (const fs::path& missing : {dir / "absent", dir / "no" / "file", dir / "file" / "below"}) {
    // Two layers: the result says whether the question could be answered, the optional inside
    // whether there is a file. Absence is a success that holds nothing.
    auto opened = open_for_reading_if_present(missing);
    ASSERT_TRUE(opened) << missing;
    EXPECT_FALSE(*opened) << missing;
  }

  auto present = open_for_reading_if_present(dir / "file");
  ASSERT_TRUE(present);
  ASSERT_TRUE(*present);
  EXPECT_EQ(read_all(**present), "content");
}

TEST(FileTest, CreateNewIfFreeLeavesExistingEntriesAlone) {
  TempDir dir;
  write_file(dir / "taken", "keep");
  fs::create_directory(dir / "folder");
  for (const char* name : {"taken", "folder"}) {
    auto created = create_new_if_free(dir / name);
    // A taken name, whether file or folder, is again a success that holds nothing, unlike
    // create_new, which reports it as an error.
    ASSERT_TRUE(created) << name;
    EXPECT_FALSE(*created) << name;
  }
  EXPECT_EQ(read_file(dir / "taken"), "keep");

  auto created = create_new_if_free(dir / "free");
  ASSERT_TRUE(created);
  ASSERT_TRUE(*created);
  ASSERT_TRUE((*created)->write_all("new"));
  // The new file is still open here, so write_all must already have handed its bytes to the
  // system.
  EXPECT_EQ(read_file(dir / "free"), "new");

  // Any other failure is an error, not a taken name.
  EXPECT_FALSE(create_new_if_free(dir / "missing" / "file"));
}

}  // namespace
}  // namespace brimhold::platform
