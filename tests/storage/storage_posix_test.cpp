// The storage rules against what only POSIX systems make: named pipes, files under /proc and
// files the file system itself refuses to delete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness/fifo.hpp"
#include "harness/temp_dir.hpp"
#include "storage/managed_files.hpp"
#include "storage/remove_managed_directory.hpp"

namespace brimhold {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

TEST(ReadFileBoundedTest, AFileLongerThanItsSizeSaysIsCutAtTheLimit) {
  // Files under /proc report a size of 0 but hold more: the read itself finds the excess.
  const fs::path status = "/proc/" + std::to_string(::getpid()) + "/status";
  auto refused = read_file_bounded(status, 16);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "File exceeds its allowed size");
}

TEST(ReadFileBoundedTest, RefusesANamedPipeWithoutWaiting) {
  TempDir dir;
  testing::Fifo pipe(dir / "pipe");
  auto refused = read_file_bounded(dir / "pipe", 128);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Expected a regular file: " + (dir / "pipe").string());
}

TEST(WriteFileAtomicTest, APipeInPlaceOfTheTemporaryFileIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "journal.json", "old"));
  testing::Fifo pipe(dir / ".journal.json.writing");
  auto result = write_file_atomic(dir / "journal.json", "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Expected a regular file: " + (dir / ".journal.json.writing").string());
  EXPECT_EQ(read_file(dir / "journal.json"), "old");
}

// Sets or clears the file system's "immutable" flag, which refuses deletion even to root.
bool set_immutable(const fs::path& path, bool immutable) {
  int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) {
    return false;
  }
  int flags = 0;
  bool done = ::ioctl(handle, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(handle, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(handle);
  return done;
}

TEST(RemoveManagedDirectoryTest, AFailedDeleteNamesTheFolderAndALaterCallFinishes) {
  TempDir dir;
  const fs::path root = dir / "Brimhold";
  const fs::path previous = root / "previous";
  write_file(previous / "a" / "held", "x");
  write_file(previous / "b" / "free", "y");
  if (!set_immutable(previous / "a" / "held", true)) {
    GTEST_SKIP() << "this file system or user cannot mark files immutable";
  }
  auto failed = remove_managed_directory(root, previous);
  set_immutable(previous / "a" / "held", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "Remove temporary files in " + previous.string() + ": Operation not permitted");
  EXPECT_TRUE(fs::exists(previous / "a" / "held"));

  EXPECT_TRUE(remove_managed_directory(root, previous));
  EXPECT_FALSE(fs::exists(previous));
}

}  // namespace
}  // namespace brimhold
