/*
 * Checks that a file is replaced through a temporary sibling, named with a leading dot and the
 * ending .writing, which is then moved over the target. The tests cover the normal path, a
 * leftover from an interrupted write, and the failures: a missing folder, links, unusable paths
 * and a blocked move. Each failure is compared by its exact text, and where it matters the disk is
 * checked for side effects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/folder_link.hpp"
#include "harness/system_texts.hpp"
#include "harness/temp_dir.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string LINKS = "Symbolic links and reparse points are not allowed in managed paths: ";

TEST(WriteFileAtomicTest, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "journal.json", "first"));
  EXPECT_EQ(read_file(dir / "journal.json"), "first");
  // Replacing goes from short to longer and then to empty, so old bytes left behind would show.
  ASSERT_TRUE(write_file_atomic(dir / "journal.json", "second, longer"));
  EXPECT_EQ(read_file(dir / "journal.json"), "second, longer");
  ASSERT_TRUE(write_file_atomic(dir / "journal.json", ""));
  EXPECT_EQ(read_file(dir / "journal.json"), "");
  EXPECT_FALSE(fs::exists(dir / ".journal.json.writing"));
}

TEST(WriteFileAtomicTest, AnInterruptedWriteLeavesTheOldContentAndIsReplacedByTheNext) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "latest.json", "old record"));
  // What a crash between creating the temporary file and moving it leaves behind.
  write_file(dir / ".latest.json.writing", "half of a much longer new rec");
  EXPECT_EQ(read_file(dir / "latest.json"), "old record");

  // The leftover is 29 bytes and the new record 10, so writing over it without cutting it short
  // would leave a tail of old text.
  ASSERT_TRUE(write_file_atomic(dir / "latest.json", "new record"));
  EXPECT_EQ(read_file(dir / "latest.json"), "new record");
  EXPECT_FALSE(fs::exists(dir / ".latest.json.writing"));
}

TEST(WriteFileAtomicTest, AMissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  auto result = write_file_atomic(dir / "missing" / "journal.json", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), testing::system_texts().no_such_folder);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(WriteFileAtomicTest, RefusesLinksOnTheTargetTheTemporaryFileAndAbove) {
  TempDir dir;
  fs::create_directory(dir / "root");
  write_file(dir / "outside", "untouched");
  const testing::FolderLink junction(dir / "root", dir / "junction");

  // The link is the path the error must name, which can differ from the target that was asked for.
  struct Case {
    fs::path target;
    fs::path link;
  };
  std::vector<Case> cases = {{dir / "junction" / "install.json", dir / "junction"}};
  // Links to files, where this system makes them without privileges.
  if (testing::make_file_link(dir / "outside", dir / "root" / "receipt.json") &&
      testing::make_file_link(dir / "outside", dir / "root" / ".journal.json.writing")) {
    cases.push_back({dir / "root" / "receipt.json", dir / "root" / "receipt.json"});
    // The target does not exist here; the link sits at the temporary name, and following it would
    // write into the outside file.
    cases.push_back({dir / "root" / "journal.json", dir / "root" / ".journal.json.writing"});
  }
  for (const auto& c : cases) {
    auto result = write_file_atomic(c.target, "evil");
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error().text(), LINKS + c.link.string());
  }
  // Had a link been followed, the text would have landed in the outside file, or in root through
  // the junction.
  EXPECT_EQ(read_file(dir / "outside"), "untouched");
  EXPECT_FALSE(fs::exists(dir / "root" / "journal.json"));
  EXPECT_FALSE(fs::exists(dir / "root" / "install.json"));
}

TEST(WriteFileAtomicTest, NeedsAParentAndAName) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  // A bare name is refused and not taken as relative to the working directory.
  auto no_parent = write_file_atomic("journal.json", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text(), "File has no parent");
  auto no_name = write_file_atomic(dir / "sub" / "..", "x");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().text(), "File has no name");
}

TEST(WriteFileAtomicTest, AFailedMoveNamesTheTarget) {
  TempDir dir;
  // The file inside keeps the target folder from being empty, so a file cannot be moved over it.
  write_file(dir / "occupied" / "inside", "x");
  auto result = write_file_atomic(dir / "occupied", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Could not commit " + (dir / "occupied").string() + ": " +
                                       testing::system_texts().folder_in_the_way);
  // The temporary file stays for the next attempt to reuse.
  EXPECT_TRUE(fs::exists(dir / ".occupied.writing"));
}

}  // namespace
}  // namespace brimhold
