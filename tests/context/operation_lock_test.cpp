/*
 * Tests acquire_operation_lock on an installation root: what it creates in an empty folder, whom
 * it refuses while the lock is held, when the lock becomes free again, and which folders and links
 * it rejects. Contention is tried both inside this process and against a second one. For the
 * latter, LockHolder starts a helper program and waits for its one-line report through a pipe, so
 * a test goes on only once the helper has the lock or was refused.
 */
#include "context/operation_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "harness/temp_dir.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The part after the colon is the system's text for EAGAIN, so the comparison depends on the C
// library's wording.
constexpr const char* ALREADY_RUNNING =
    "Brimhold or another launcher operation is already running: Resource temporarily unavailable";
constexpr const char* LINK_REFUSED =
    "Symbolic links and reparse points are not allowed in managed paths: ";

// The lock holder program, a second real process holding the lock on `root` until it is
// killed. The holder is killed at the end of the scope whatever happened.
class LockHolder {
 public:
  // Returns once the holder has reported. On a failed pipe or spawn no exception is thrown:
  // report() stays empty or holds the spawn error, and the test's comparison with the expected
  // line fails.
  explicit LockHolder(const fs::path& root) {
    int ends[2];
    // Close-on-exec keeps both raw ends out of the started program, which gets the write end only
    // as its standard output.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return;
    }
    platform::File read_end(ends[0]);
    platform::File write_end(ends[1]);
    platform::SpawnRequest request;
    request.program = BRIMHOLD_LOCK_HOLDER;
    request.arguments = {root.string()};
    request.standard_input = platform::StandardInput::Null;
    request.standard_output = &write_end;
    auto started = platform::spawn(request);
    if (!started) {
      report_ = "spawn: " + started.error().text();
      return;
    }
    process_.emplace(std::move(*started));
    // Drops this process's copy of the write end. While it stayed open, a holder that died without
    // a word would never produce end of file and the loop below would hang.
    write_end = platform::File();
    // One line, once the lock is held or refused; end of file when the holder died.
    char buffer[512];
    while (true) {
      auto count = read_end.read(std::span(reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer));
      if (!count || *count == 0) {
        break;
      }
      report_.append(buffer, *count);
      // Stopping at the newline is essential: a holder that has the lock keeps its output open and
      // pauses forever, so end of file would not come.
      if (report_.ends_with('\n')) {
        break;
      }
    }
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  const std::string& report() const { return report_; }

  // Ends the holder with SIGKILL: it has no chance to release anything itself.
  std::optional<platform::ExitStatus> kill() {
    // Makes a second call harmless: after a test has killed the holder itself, the destructor
    // finds no process and signals nothing.
    if (!process_) {
      return std::nullopt;
    }
    ::kill(process_->id(), SIGKILL);
    // Waiting, not just signalling, means the process is gone on return, so a test can take the
    // lock at once without retrying.
    auto status = process_->wait();
    process_.reset();
    return status ? std::optional(*status) : std::nullopt;
  }

 private:
  std::optional<platform::Process> process_;
  std::string report_;
};

TEST(OperationLockTest, EmptyFolderBecomesAManagedInstallationWithALockFile) {
  TempDir dir;
  auto lock = acquire_operation_lock(dir.path());
  ASSERT_TRUE(lock) << lock.error().text();
  EXPECT_EQ(read_file(dir / ".brimhold-install-v1"), INSTALL_MARKER_TEXT);
  ASSERT_TRUE(fs::is_regular_file(dir / ".launcher.lock"));
  EXPECT_EQ(fs::file_size(dir / ".launcher.lock"), 0U);
}

TEST(OperationLockTest, SecondOpenInTheSameProcessIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  // Kept in an optional so that reset() below can end the lock in the middle of the test.
  std::optional<Result<OperationLock>> first = acquire_operation_lock(dir.path());
  ASSERT_TRUE(*first);

  auto second = acquire_operation_lock(dir.path());
  // The lock must belong to the open file, not the process: a classic fcntl record lock would let
  // the same process through here.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), ALREADY_RUNNING);

  first.reset();
  EXPECT_TRUE(acquire_operation_lock(dir.path()));
}

TEST(OperationLockTest, LockHeldByAnotherProcessIsRefusedAndFreedWhenItIsKilled) {
  TempDir dir;
  LockHolder holder(dir.path());
  ASSERT_EQ(holder.report(), "held\n");

  auto refused = acquire_operation_lock(dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), ALREADY_RUNNING);

  auto status = holder.kill();
  ASSERT_TRUE(status);
  EXPECT_EQ(platform::exit_status_text(*status), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(acquire_operation_lock(dir.path()));
}

TEST(OperationLockTest, LockHeldHereIsRefusedToAnotherProcess) {
  TempDir dir;
  auto lock = acquire_operation_lock(dir.path());
  ASSERT_TRUE(lock);
  LockHolder holder(dir.path());
  EXPECT_EQ(holder.report(), std::string("refused: ") + ALREADY_RUNNING + "\n");
}

TEST(OperationLockTest, LeftoverLockFileBlocksNobody) {
  TempDir dir;
  // The marker makes this folder an installation. Without it the leftover file would make the
  // folder non-empty and it would be refused, as in the next test.
  write_file(dir / ".brimhold-install-v1", INSTALL_MARKER_TEXT);
  write_file(dir / ".launcher.lock", "left by an earlier run");
  auto lock = acquire_operation_lock(dir.path());
  ASSERT_TRUE(lock) << lock.error().text();
  // The old text must survive, so taking the lock may neither truncate nor replace the file.
  EXPECT_EQ(read_file(dir / ".launcher.lock"), "left by an earlier run");
}

TEST(OperationLockTest, FolderThatIsNotAnInstallationIsRefusedWithoutALockFile) {
  TempDir dir;
  write_file(dir / "notes.txt", "mine");
  auto refused = acquire_operation_lock(dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Select an empty folder for Brimhold. Existing files will not be replaced");
  // The folder has to be judged before the lock file is created, or a refusal would leave a stray
  // file among the user's own.
  EXPECT_FALSE(fs::exists(dir / ".launcher.lock"));
}

TEST(OperationLockTest, LinksAreRefused) {
  TempDir dir;
  // The root as it was locked once, then replaced by a link to the same folder.
  const fs::path root = dir / "game";
  // The returned lock is a temporary that ends with this statement, so the folder keeps its marker
  // and lock file but is not locked. The refusals below therefore come from the links, not from a
  // held lock.
  ASSERT_TRUE(acquire_operation_lock(root));
  fs::rename(root, dir / "moved");
  fs::create_symlink(dir / "moved", root);
  auto root_link = acquire_operation_lock(root);
  ASSERT_FALSE(root_link);
  EXPECT_EQ(root_link.error().text(), LINK_REFUSED + root.string());

  // The lock file itself a link, even to a harmless file.
  fs::remove(root);
  // The remove above took away only the link, so the real folder can return to its old name.
  fs::rename(dir / "moved", root);
  fs::remove(root / ".launcher.lock");
  write_file(dir / "elsewhere.lock", "");
  fs::create_symlink(dir / "elsewhere.lock", root / ".launcher.lock");
  auto lock_link = acquire_operation_lock(root);
  ASSERT_FALSE(lock_link);
  EXPECT_EQ(lock_link.error().text(), LINK_REFUSED + (root / ".launcher.lock").string());
}

}  // namespace
}  // namespace brimhold
