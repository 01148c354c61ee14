#include "platform/lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "support/temp_dir.hpp"

namespace brimhold::platform {
namespace {

using testing::TempDir;

constexpr const char* HELD_ELSEWHERE = "Resource temporarily unavailable";

// A second real process that takes the lock on its own open of `path` and keeps it until it is
// killed. Returns once the lock is held.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& path) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and _exit.
      ::close(ready[0]);
      int handle = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      if (handle < 0 || ::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        ::_exit(1);
      }
      char byte = 'x';
      (void)::write(ready[1], &byte, 1);
      while (true) {
        ::pause();
      }
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(LockTest, SecondOpenInTheSameProcessIsRefusedUntilTheFirstCloses) {
  TempDir dir;
  auto first = open_or_create(dir / ".launcher.lock");
  ASSERT_TRUE(first);
  ASSERT_TRUE(lock_exclusive_now(*first));

  auto second = open_or_create(dir / ".launcher.lock");
  ASSERT_TRUE(second);
  auto refused = lock_exclusive_now(*second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), HELD_ELSEWHERE);

  *first = File();
  EXPECT_TRUE(lock_exclusive_now(*second));
}

TEST(LockTest, AnotherProcessHoldingTheLockRefusesUsUntilItIsKilled) {
  TempDir dir;
  const auto path = dir / ".launcher.lock";
  LockHolder holder(path);
  ASSERT_TRUE(holder.held());

  auto file = open_or_create(path);
  ASSERT_TRUE(file);
  auto refused = lock_exclusive_now(*file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), HELD_ELSEWHERE);

  holder.kill();
  EXPECT_TRUE(lock_exclusive_now(*file));
}

TEST(LockTest, ALeftoverLockFileBlocksNobody) {
  TempDir dir;
  const auto path = dir / ".launcher.lock";
  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.held());
  }
  auto file = open_or_create(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(lock_exclusive_now(*file));
}

}  // namespace
}  // namespace brimhold::platform
