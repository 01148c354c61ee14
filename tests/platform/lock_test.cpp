/*
 * Checks that an exclusive lock belongs to one open of a file and is refused at once to others,
 * whether in this process or another. LockHolder starts a child that takes the lock and reports it
 * through an output file, so a test goes on only after the lock is really held. The lock must
 * vanish with its holder, while the lock file itself may stay.
 */
#include "platform/lock.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "harness/system_texts.hpp"
#include "harness/temp_dir.hpp"
#include "platform/path_text.hpp"
#include "platform/test_child.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::system_texts;
using brimhold::testing::TempDir;
using testing::RunningChild;

// Another process that holds the lock on its own open of `path` until it is ended.
class LockHolder {
 public:
  LockHolder(const TempDir& dir, const std::filesystem::path& path)
      : out_(create_for_writing(dir / "holder.out")) {
    EXPECT_TRUE(out_) << out_.error().text();
    SpawnRequest request = testing::child_request({"hold-lock", path_text(path)});
    request.standard_output = &*out_;
    child_.emplace(request);
    // Without this wait the test could take the lock before the child does.
    held_ = testing::wait_for_text(dir / "holder.out", "locked") == "locked";
  }

  bool held() const { return held_; }
  void end() { child_.reset(); }

 private:
  Result<File> out_;
  // Declared after out_ and therefore destroyed first: the child ends before its output file
  // closes.
  std::optional<RunningChild> child_;
  bool held_ = false;
};

TEST(LockTest, SecondOpenInTheSameProcessIsRefusedUntilTheFirstCloses) {
  TempDir dir;
  auto first = open_or_create(dir / ".launcher.lock");
  ASSERT_TRUE(first);
  ASSERT_TRUE(lock_exclusive_now(*first));

  auto second = open_or_create(dir / ".launcher.lock");
  ASSERT_TRUE(second);
  // Same process, same path, yet refused, because the lock goes with the open file and not with
  // the process.
  auto refused = lock_exclusive_now(*second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), system_texts().lock_held);

  *first = File();
  EXPECT_TRUE(lock_exclusive_now(*second));
}

TEST(LockTest, AnotherProcessHoldingTheLockRefusesUsUntilItEnds) {
  TempDir dir;
  const auto path = dir / ".launcher.lock";
  LockHolder holder(dir, path);
  ASSERT_TRUE(holder.held());

  auto file = open_or_create(path);
  ASSERT_TRUE(file);
  auto refused = lock_exclusive_now(*file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), system_texts().lock_held);

  holder.end();
  EXPECT_TRUE(lock_exclusive_now(*file));
}

TEST(LockTest, ALeftoverLockFileBlocksNobody) {
  TempDir dir;
  const auto path = dir / ".launcher.lock";
  {
    // Leaving the block destroys the holder and ends its child.
    LockHolder holder(dir, path);
    ASSERT_TRUE(holder.held());
  }
  auto file = open_or_create(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(lock_exclusive_now(*file));
}

}  // namespace
}  // namespace brimhold::platform
