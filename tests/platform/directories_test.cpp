/*
 * Checks listing, creating, removing and syncing folders against real entries in a TempDir.
 * Listing is tested through the reader itself and through the walk that calls a visitor for each
 * name. The creation and removal tests also repeat calls, to pin down which of them accept a
 * folder that already exists or is already gone.
 */
#include "platform/directories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/folder_link.hpp"
#include "harness/system_texts.hpp"
#include "harness/temp_dir.hpp"
#include "platform/folder.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::FolderLink;
using brimhold::testing::read_file;
using brimhold::testing::system_texts;
using brimhold::testing::TempDir;
using brimhold::testing::write_file;
namespace fs = std::filesystem;

// Reads until next() gives an error or an empty value, which marks the end. The names are sorted
// because a folder's own order is not fixed. If opening fails, the test is marked as failed and
// the list stays empty.
std::vector<std::string> names_in(const fs::path& folder) {
  auto reader = DirectoryReader::open(folder);
  EXPECT_TRUE(reader);
  std::vector<std::string> names;
  while (reader) {
    auto name = reader->next();
    EXPECT_TRUE(name);
    if (!name || !*name) {
      break;
    }
    names.push_back(**name);
  }
  std::ranges::sort(names);
  return names;
}

TEST(DirectoriesTest, ListsEveryEntryButDotAndDotDot) {
  TempDir dir;
  EXPECT_TRUE(names_in(dir.path()).empty());
  write_file(dir / ".hidden", "");
  write_file(dir / "file", "x");
  fs::create_directory(dir / "sub");
  const FolderLink link(dir / "sub", dir / "link");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".hidden", "file", "link", "sub"}));
}

TEST(DirectoriesTest, OpeningAMissingFolderFails) {
  TempDir dir;
  auto reader = DirectoryReader::open(dir / "missing");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().text(), system_texts().no_such_folder);
}

TEST(DirectoriesTest, EntryWalkVisitsEachNameUntilAVisitFails) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) {
    write_file(dir / name, "");
  }
  std::vector<std::string> seen;
  const auto record = [&](const std::string& name) -> Status {
    seen.push_back(name);
    return {};
  };
  ASSERT_TRUE(for_each_entry_name(dir.path(), record));
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));

  seen.clear();
  auto stopped = for_each_entry_name(dir.path(), [&](const std::string& name) -> Status {
    seen.push_back(name);
    return fail("stop at " + name);
  });
  ASSERT_FALSE(stopped);
  // The first failing visit must end the walk, so one of the three names is seen. Which one
  // depends on the folder's order, so the expected text is built from the name recorded.
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(stopped.error().text(), "stop at " + seen.front());

  auto missing = for_each_entry_name(dir / "missing", record);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), system_texts().no_such_folder);
}

TEST(DirectoriesTest, CreatesFolders) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "one"));
  auto again = make_directory(dir / "one");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), system_texts().name_taken);
  // A single-level create needs its parent: "a" does not exist yet, so this fails, and the call
  // below has to make all three levels.
  EXPECT_FALSE(make_directory(dir / "a" / "b"));

  ASSERT_TRUE(make_directories(dir / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(make_directories(dir / "a" / "b" / "c"));

  write_file(dir / "file", "x");
  EXPECT_FALSE(make_directories(dir / "file" / "below"));
}

TEST(DirectoriesTest, RemoveTreeNeverFollowsLinks) {
  TempDir dir;
  write_file(dir / "outside" / "precious", "keep");
  write_file(dir / "doomed" / "a" / "b" / "file", "x");
  const FolderLink link(dir / "outside", dir / "doomed" / "a" / "to-outside");

  auto removed = remove_tree(dir / "doomed");
  // Checked before the possible skip, so the target's survival is tested even where folder links
  // cannot be removed. The removal result is checked only after it, since it may be a failure
  // there.
  EXPECT_EQ(read_file(dir / "outside" / "precious"), "keep");
  if (const auto reason = brimhold::testing::why_folder_links_stay(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "doomed")));
  // The tree is already gone, and removing it again must still succeed.
  EXPECT_TRUE(remove_tree(dir / "doomed"));
}

TEST(DirectoriesTest, MakesEveryMissingFolderDurably) {
  TempDir dir;
  ASSERT_TRUE(make_directories_durably(dir / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(make_directories_durably(dir / "a" / "b" / "c"));
  // The empty last part makes the path end in a separator. "a" and "b" exist by now, so only "d"
  // is left to create, and the trailing separator must not hide it.
  EXPECT_TRUE(make_directories_durably(dir / "a" / "b" / "d" / ""));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "d"));
}

TEST(DirectoriesTest, SyncsAFolder) {
  TempDir dir;
  EXPECT_TRUE(sync_directory(dir.path()));
  EXPECT_FALSE(sync_directory(dir / "missing"));
}

}  // namespace
}  // namespace brimhold::platform
