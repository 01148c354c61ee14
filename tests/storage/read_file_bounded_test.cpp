#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "storage/managed_files.hpp"
#include "support/temp_dir.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

TEST(ReadFileBoundedTest, AcceptsTheLimitAndRefusesOneByteMore) {
  TempDir dir;
  // The callers' limits: the marker, the journal and the trusted records.
  for (std::uint64_t limit : {128U, 8'192U, 2'097'152U}) {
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
  EXPECT_EQ(*read_file_bounded(dir / "empty", 0), "");
  EXPECT_EQ(*read_file_bounded(dir / "small", 128), "Brimhold\n");
}

TEST(ReadFileBoundedTest, AFileLongerThanItsSizeSaysIsCutAtTheLimit) {
  // Files under /proc report a size of 0 but hold more: the read itself finds the excess.
  const fs::path status = "/proc/" + std::to_string(::getpid()) + "/status";
  auto refused = read_file_bounded(status, 16);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "File exceeds its allowed size");
}

TEST(ReadFileBoundedTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  write_file(dir / "target", "x");
  fs::create_symlink(dir / "target", dir / "link");

  struct Case {
    fs::path path;
    std::string expected;
  };
  const Case cases[] = {
      {dir / "missing", "Read " + (dir / "missing").string() + ": No such file or directory"},
      {dir / "folder", "Expected a regular file: " + (dir / "folder").string()},
      {dir / "pipe", "Expected a regular file: " + (dir / "pipe").string()},
      {dir / "link", "Symbolic links and reparse points are not allowed in managed paths: " +
                         (dir / "link").string()},
  };
  for (const auto& c : cases) {
    auto result = read_file_bounded(c.path, 128);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().text(), c.expected);
  }
}

}  // namespace
}  // namespace brimhold
