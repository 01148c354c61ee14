/*
 * Covers read_file_bounded, which returns a file's whole content or an error when the file is over
 * the caller's limit or not a plain file. The tests check the limit from both sides, then empty
 * and small files, then a table of paths that must be refused with an exact message.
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

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string LINKS = "Symbolic links and reparse points are not allowed in managed paths: ";

TEST(ReadFileBoundedTest, AcceptsTheLimitAndRefusesOneByteMore) {
  TempDir dir;
  // The callers' limits: the marker, the journal and the trusted records.
  for (std::uint64_t limit : {128U, 8'192U, 2'097'152U}) {
    // The limit is inclusive: for 128, a file of 128 bytes is returned whole and one of 129 is
    // refused.
    const std::string at_limit(limit, 'a');
    write_file(dir / "at", at_limit);
    write_file(dir / "over", at_limit + "b");

    auto read = read_file_bounded(dir / "at", limit);
    ASSERT_TRUE(read) << limit << ": " << read.error().text();
    EXPECT_EQ(*read, at_limit);

    auto refused = read_file_bounded(dir / "over", limit);
    ASSERT_FALSE(refused) << limit;
    EXPECT_EQ(refused.error().text(), "File exceeds its allowed size: " + (dir / "over").string());
  }
}

TEST(ReadFileBoundedTest, ReadsEmptyAndSmallFiles) {
  TempDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "small", "Brimhold\n");
  // A limit of 0 still admits an empty file, since 0 bytes do not exceed it.
  EXPECT_EQ(*read_file_bounded(dir / "empty", 0), "");
  EXPECT_EQ(*read_file_bounded(dir / "small", 128), "Brimhold\n");
}

TEST(ReadFileBoundedTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  write_file(dir / "folder" / "record", "x");
  // "record" is a regular file, so reading it through the junction can fail only because of the
  // link on the way.
  const testing::FolderLink junction(dir / "folder", dir / "junction");

  struct Case {
    fs::path path;
    std::string expected;
  };
  std::vector<Case> cases = {
      {dir / "missing",
       "Read " + (dir / "missing").string() + ": " + testing::system_texts().no_such_file},
      {dir / "folder", "Expected a regular file: " + (dir / "folder").string()},
      {dir / "junction" / "record", LINKS + (dir / "junction").string()},
  };
  // Not every system lets the test create a link to a file, so this row joins the table only when
  // the link was made.
  if (testing::make_file_link(dir / "folder" / "record", dir / "link")) {
    cases.push_back({dir / "link", LINKS + (dir / "link").string()});
  }
  for (const auto& c : cases) {
    auto result = read_file_bounded(c.path, 128);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().text(), c.expected);
  }
}

}  // namespace
}  // namespace brimhold
