// The power-cut file system itself: what survives a cut is exactly what was made durable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/power_cut_fs/power_cut_mount.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using testing::PowerCutMount;
using testing::read_file;
using testing::TempDir;

// Creates or truncates the file, then writes without an fsync, so by itself it changes what
// programs see and leaves the durable bytes alone. A failed ASSERT returns from this helper only;
// the calling test body goes on.
void write_text(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// fsync of a file or a folder.
void flush(const fs::path& path) {
  // A read-only descriptor is enough for fsync, and it is the access mode in which a folder can be
  // opened too, so one helper serves both.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  // EXPECT instead of ASSERT, so that the descriptor is still closed after a failed fsync.
  EXPECT_EQ(::fsync(fd), 0) << path << ": " << std::strerror(errno);
  ::close(fd);
}

// lstat looks at the name itself and does not follow a symbolic link. If it fails, the zeroed
// status makes the result 0.
ino_t inode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// Gives each test its own temporary folder, with the store and the mount point side by side in it,
// so the store can be read directly once the mount is gone.
class PowerCutFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test tries to mount without the
    // device.
    if (!testing::fuse_device_present()) {
      GTEST_SKIP() << "no /dev/fuse on this machine";
    }
  }

  // Runs `work` on a fresh mount of the store, then cuts the power (unmounts keeping the
  // durable state), and returns the store's paths with their contents ("/" for folders).
  std::map<std::string, std::string> after_cut(const std::function<void(const fs::path&)>& work) {
    {
      // unmount is called explicitly because the destructor swallows exceptions; here a server
      // that ended badly makes the test fail.
      PowerCutMount mount(store, mount_point);
      work(mount_point);
      mount.unmount();
    }
    std::map<std::string, std::string> found;
    // Walks the store itself after the unmount, so the result is the stored state and not the live
    // view. Keys are relative, such as "from/a", and the sorted map makes the order of the walk
    // irrelevant.
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
      const std::string relative = entry.path().lexically_relative(store).string();
      found[relative] = entry.is_directory() ? "/" : read_file(entry.path());
    }
    return found;
  }

  // Must stay declared before the two paths, whose initialisers use it.
  TempDir dir;
  fs::path store = dir / "store";
  fs::path mount_point = dir / "mnt";
};

// Each case does some work, loses the power and compares all that is left with `survives`. The
// cases rest on two separate flushes: one of the file for its bytes, one of the folder for its
// names.
TEST_F(PowerCutFsTest, OnlyWhatWasMadeDurableSurvivesACut) {
  using Tree = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> work;
    Tree survives;
  };
  const std::vector<Case> cases = {
      {"data never flushed: the named file stays empty",
       [](const fs::path& m) {
         write_text(m / "a", "hello");
         // Flushing the root makes the name "a" durable but not the bytes behind it, hence an
         // empty file rather than a missing one.
         flush(m);
       },
       {{"a", ""}}},
      {"flushed data in an unflushed folder: no name reaches the disk",
       [](const fs::path& m) {
         write_text(m / "a", "hello");
         // The bytes are durable here, but the root's durable names are still empty, so nothing
         // leads to them.
         flush(m / "a");
       },
       {}},
      {"flushed data and folder survive",
       [](const fs::path& m) {
         write_text(m / "a", "hello");
         flush(m / "a");
         flush(m);
       },
       {{"a", "hello"}}},
      {"a rename without a folder flush is lost",
       [](const fs::path& m) {
         write_text(m / "a", "hello");
         flush(m / "a");
         flush(m);
         // Changes the names as seen now; the root's durable names were set by the flush before
         // and still say "a".
         fs::rename(m / "a", m / "b");
       },
       {{"a", "hello"}}},
      {"a rename with a folder flush survives",
       [](const fs::path& m) {
         write_text(m / "a", "hello");
         flush(m / "a");
         flush(m);
         fs::rename(m / "a", m / "b");
         // One flush replaces the root's whole set of durable names, so "b" appears and "a" goes
         // in the same step.
         flush(m);
       },
       {{"b", "hello"}}},
      {"a replacing rename keeps the old content until the folder is flushed",
       [](const fs::path& m) {
         write_text(m / "a", "old");
         write_text(m / "new", "new");
         flush(m / "a");
         flush(m / "new");
         flush(m);
         // Programs now see one file, "a" with "new". The durable names still hold both entries
         // from the last root flush, each with its own flushed bytes.
         fs::rename(m / "new", m / "a");
       },
       {{"a", "old"}, {"new", "new"}}},
      {"overwritten data keeps the last flushed bytes",
       [](const fs::path& m) {
         write_text(m / "a", "first");
         flush(m / "a");
         flush(m);
         // Truncates and rewrites the live bytes; the durable ones stay at "first" until another
         // flush of the file.
         write_text(m / "a", "second");
       },
       {{"a", "first"}}},
      {"an unlink without a folder flush is lost",
       [](const fs::path& m) {
         write_text(m / "a", "kept");
         flush(m / "a");
         flush(m);
         fs::remove(m / "a");
       },
       {{"a", "kept"}}},
      // The kernel does not pass syncfs on to a FUSE file system (it flushes its own caches
      // only), so a program that relies on it loses data here, as it would on any file system
      // where syncfs makes nothing durable.
      {"syncfs makes nothing durable",
       [](const fs::path& m) {
         write_text(m / "a", "hello");
         flush(m);
         const int fd = ::open(m.c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(::syncfs(fd), 0);
         ::close(fd);
       },
       {{"a", ""}}},
      {"a new folder's entries need the new folder flushed",
       [](const fs::path& m) {
         fs::create_directory(m / "d");
         write_text(m / "d/a", "x");
         flush(m / "d/a");
         // Makes the name "d" durable. The folder "d" was not flushed itself, so it survives empty
         // although the bytes of "d/a" were flushed.
         flush(m);
       },
       {{"d", "/"}}},
      // Across folders each folder is made durable on its own: with only the target flushed
      // the file has both names, with only the source flushed it has none.
      {"a move across folders with only the target flushed",
       [](const fs::path& m) {
         fs::create_directory(m / "from");
         fs::create_directory(m / "to");
         write_text(m / "from/a", "x");
         flush(m / "from/a");
         flush(m / "from");
         flush(m / "to");
         // Both folders need their own names durable in the root, or neither would be found after
         // the cut.
         flush(m);
         fs::rename(m / "from/a", m / "to/a");
         // "to" gains its durable name while "from" keeps the one from its earlier flush, so both
         // names lead to the file.
         flush(m / "to");
       },
       {{"from", "/"}, {"from/a", "x"}, {"to", "/"}, {"to/a", "x"}}},
      {"a move across folders with both flushed",
       [](const fs::path& m) {
         fs::create_directory(m / "from");
         fs::create_directory(m / "to");
         write_text(m / "from/a", "x");
         flush(m / "from/a");
         flush(m / "from");
         flush(m);
         fs::rename(m / "from/a", m / "to/a");
         // Target before source: a cut between these two flushes would leave the file with both
         // names, whereas the opposite order would pass through a state with none.
         flush(m / "to");
         flush(m / "from");
       },
       {{"from", "/"}, {"to", "/"}, {"to/a", "x"}}},
      {"a folder moved across folders is where the folder flushed last says",
       [](const fs::path& m) {
         fs::create_directories(m / "staging/new");
         flush(m / "staging");
         flush(m);
         fs::rename(m / "staging/new", m / "current");
         // "staging" still lists "new" durably from its earlier flush, but the root is flushed
         // later, so the folder counts as "current" and "staging" comes out empty.
         flush(m);
       },
       {{"current", "/"}, {"staging", "/"}}},
      {"a renamed folder keeps its durable entries",
       [](const fs::path& m) {
         fs::create_directories(m / "staging/new");
         write_text(m / "staging/new/f", "game");
         flush(m / "staging/new/f");
         flush(m / "staging/new");
         flush(m / "staging");
         flush(m);
         // The durable entries belong to the folder's node and not to its path, so "f" follows to
         // "current/f" without another flush of the moved folder.
         fs::rename(m / "staging/new", m / "current");
         flush(m);
         flush(m / "staging");
       },
       {{"current", "/"}, {"current/f", "game"}, {"staging", "/"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store);
    // Comparing the whole map catches a name that should have been lost as well as one that is
    // missing.
    EXPECT_EQ(after_cut(c.work), c.survives);
  }
}

TEST_F(PowerCutFsTest, NodesKeepTheirIdentityThroughRenamesLinksAndRemounts) {
  ino_t file = 0;
  ino_t folder = 0;
  {
    PowerCutMount mount(store, mount_point);
    const fs::path m = mount_point;
    fs::create_directories(m / "staging/new");
    write_text(m / "staging/new/f", "game data");
    // Numbers taken before the rename are the reference for every later check, including those
    // after the remount.
    folder = inode_of(m / "staging/new");
    file = inode_of(m / "staging/new/f");
    fs::rename(m / "staging/new", m / "current");
    EXPECT_EQ(inode_of(m / "current"), folder);
    EXPECT_EQ(inode_of(m / "current/f"), file);

    fs::create_hard_link(m / "current/f", m / "link");
    EXPECT_EQ(inode_of(m / "link"), file);
    EXPECT_EQ(fs::hard_link_count(m / "link"), 2U);
    // O_TRUNC reuses the existing node instead of making a new one, so the change must show under
    // the other name as well.
    write_text(m / "link", "changed through the link");
    EXPECT_EQ(read_file(m / "current/f"), "changed through the link");

    // A mapped read sees the bytes written.
    const int fd = ::open((m / "current/f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string expected = "changed through the link";
    void* mapped = ::mmap(nullptr, expected.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED) << std::strerror(errno);
    EXPECT_EQ(std::string(static_cast<const char*>(mapped), expected.size()), expected);
    ::munmap(mapped, expected.size());
    ::close(fd);

    // The file's flush keeps its bytes, that of "current" the name "f", that of "staging" drops
    // "new", and the root, reached through the empty string, keeps "current" and "link".
    for (const char* path : {"current/f", "current", "staging", ""}) {
      flush(m / path);
    }
    mount.unmount();
  }
  // Starts a new server on the same store, so equal inode numbers can come only from what was
  // stored.
  PowerCutMount again(store, mount_point);
  EXPECT_EQ(inode_of(mount_point / "current"), folder);
  EXPECT_EQ(inode_of(mount_point / "current/f"), file);
  EXPECT_EQ(inode_of(mount_point / "link"), file);
  EXPECT_EQ(read_file(mount_point / "link"), "changed through the link");
}

// A first run without a cut counts the changes; a second run of the same steps is cut just before
// the last one, the folder's fsync.
TEST_F(PowerCutFsTest, CutsAfterTheChosenNumberOfChangesAndFreezes) {
  const auto work = [](const fs::path& m) {
    for (int i = 0; i < 3; ++i) {
      const fs::path file = m / ("f" + std::to_string(i));
      write_text(file, "x");  // create + write
      flush(file);
    }
    flush(m);
  };
  std::uint64_t changes = 0;
  {
    PowerCutMount mount(store, mount_point);
    work(mount_point);
    const testing::PowerCutReport report = mount.unmount();
    EXPECT_FALSE(report.frozen);
    changes = report.changes;
  }
  // A lower bound, since the second run works from the measured count and not from ten.
  EXPECT_GE(changes, 10U);  // 3 × (create, write, fsync) and the folder's fsync
  fs::remove_all(store);

  // With 10 changes counted, 9 get through and the tenth meets the cut. The steps are written out
  // again because `work` ends in a flush that expects success.
  PowerCutMount mount(store, mount_point, changes - 1);
  const fs::path m = mount_point;
  for (int i = 0; i < 3; ++i) {
    const fs::path file = m / ("f" + std::to_string(i));
    write_text(file, "x");
    flush(file);
  }
  EXPECT_FALSE(mount.frozen());
  // The last change meets the cut: it fails, and so does everything after it.
  const int fd = ::open(m.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fsync(fd), 0);
  EXPECT_EQ(errno, EIO);
  ::close(fd);
  EXPECT_TRUE(mount.frozen());
  // The root is described as "." here.
  EXPECT_EQ(mount.cut_operation(), "fsyncdir .");
  // The error_code overload turns the failure into a value, where the other one would throw. It
  // shows that reading fails after the cut as well.
  std::error_code error;
  (void)fs::file_size(m / "f0", error);
  EXPECT_TRUE(error);
  const testing::PowerCutReport report = mount.unmount();
  EXPECT_TRUE(report.frozen);
  // The operation that met the cut is not counted.
  EXPECT_EQ(report.changes, changes - 1);
  EXPECT_TRUE(fs::is_empty(store));  // the folder's entries were never made durable
}

// Each step of one small job, with the errno it met (0: it worked).
std::vector<std::pair<std::string, int>> faulted_steps(const fs::path& m) {
  // Records failures instead of asserting on them, so the job carries on past a fault. errno is
  // read only for a failed step, as a successful call may leave an old value there.
  std::vector<std::pair<std::string, int>> steps;
  const auto step = [&](const std::string& name, bool worked) {
    steps.emplace_back(name, worked ? 0 : errno);
  };
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    const fs::path file = m / ("f" + n);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    step("create " + n, fd >= 0);
    // After a failed create there is nothing to write or sync, so those two steps are absent from
    // the list rather than recorded as errors.
    if (fd >= 0) {
      step("write " + n, ::write(fd, "x", 1) == 1);
      step("fsync " + n, ::fsync(fd) == 0);
      ::close(fd);
    }
    // Tried even without a file; the missing source then gives ENOENT, whatever error the fault
    // carries.
    step("rename " + n, ::rename(file.c_str(), (m / ("g" + n)).c_str()) == 0);
  }
  return steps;
}

TEST_F(PowerCutFsTest, ADiskFaultFailsItsOperationsWithItsErrorUntilLifted) {
  struct Case {
    testing::DiskFault fault;
    std::vector<std::pair<std::string, int>> expected;
  };
  // `nth` counts operations of the fault's own kind: "write" with 2 spares "write 0" and hits
  // "write 1". Later ones of that kind fail too, as "fsync" with 1 shows by hitting both rounds.
  const std::vector<Case> cases = {
      {{"write", 2, "ENOSPC"},
       {{"create 0", 0},
        {"write 0", 0},
        {"fsync 0", 0},
        {"rename 0", 0},
        {"create 1", 0},
        {"write 1", ENOSPC},
        {"fsync 1", 0},
        {"rename 1", 0}}},
      {{"fsync", 1, "EIO"},
       {{"create 0", 0},
        {"write 0", 0},
        {"fsync 0", EIO},
        {"rename 0", 0},
        {"create 1", 0},
        {"write 1", 0},
        {"fsync 1", EIO},
        {"rename 1", 0}}},
      {{"rename", 2, "EROFS"},
       {{"create 0", 0},
        {"write 0", 0},
        {"fsync 0", 0},
        {"rename 0", 0},
        {"create 1", 0},
        {"write 1", 0},
        {"fsync 1", 0},
        {"rename 1", EROFS}}},
      {{"create", 2, "ENOSPC"},
       {{"create 0", 0},
        {"write 0", 0},
        {"fsync 0", 0},
        {"rename 0", 0},
        {"create 1", ENOSPC},
        {"rename 1", ENOENT}}},
      // After three changes everything that changes the disk fails.
      {{"any", 4, "EROFS"},
       {{"create 0", 0},
        {"write 0", 0},
        {"fsync 0", 0},
        {"rename 0", EROFS},
        {"create 1", EROFS},
        {"rename 1", ENOENT}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.on + ":" + std::to_string(c.fault.nth) + ":" + c.fault.error);
    fs::remove_all(store);
    PowerCutMount mount(store, mount_point, c.fault);
    EXPECT_EQ(faulted_steps(mount_point), c.expected);
    EXPECT_FALSE(mount.fault_operation().empty());
    // A fault must not be mistaken for a power cut: the server goes on running.
    EXPECT_FALSE(mount.frozen());
    // Lifted, the same job works from start to end, and reading always did.
    mount.lift_fault();
    // The second job meets files left by the first; O_TRUNC and the replacing rename make it work
    // regardless.
    for (const auto& [name, error] : faulted_steps(mount_point)) {
      EXPECT_EQ(error, 0) << name;
    }
    const testing::PowerCutReport report = mount.unmount();
    EXPECT_GT(report.faulted, 0U);
  }
}

}  // namespace
}  // namespace brimhold
