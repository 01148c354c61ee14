/*
 * Checks that may_execute answers from the file's execute permission alone. A file without it is a
 * successful "false", a missing file is an error, and a volume mounted without execution does not
 * change the answer.
 */
#include "platform/permissions.hpp"

#include <gtest/gtest.h>

#include "harness/mounts.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::platform {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

TEST(MayExecuteTest, FollowsTheFilesExecutePermission) {
  TempDir dir;
  write_file(dir / "file", "#!/bin/sh\n");
  fs::create_symlink("file", dir / "link");
  struct Case {
    fs::perms perms;
    bool startable;
  };
  // In octal these are 0600, 0700 and 0711.
  const Case cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write, false},
      {fs::perms::owner_all, true},
      {fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, true},
  };
  for (const Case& c : cases) {
    fs::permissions(dir / "file", c.perms);
    // The link must give its target's answer, since the permission is changed on the file only.
    for (const char* name : {"file", "link"}) {
      auto startable = may_execute(dir / name);
      ASSERT_TRUE(startable) << startable.error().text();
      EXPECT_EQ(*startable, c.startable) << name << " " << static_cast<int>(c.perms);
    }
  }
  auto missing = may_execute(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

// A volume mounted without execution refuses every program on it, whatever its permission: no
// fault of the file.
TEST(MayExecuteTest, AVolumeWithoutExecutionIsNoFaultOfTheFile) {
  TempDir dir;
  auto volume = testing::no_exec_volume(dir / "volume");
  // Making such a mount may not be possible where the test runs; then there is nothing to check.
  if (!volume.mount) {
    GTEST_SKIP() << volume.failure;
  }
  write_file(dir / "volume/game", "#!/bin/sh\n");
  fs::permissions(dir / "volume/game", fs::perms::owner_all);
  auto startable = may_execute(dir / "volume/game");
  ASSERT_TRUE(startable) << startable.error().text();
  // True although starting the program here would be refused: the caller learns about the file,
  // not about the volume.
  EXPECT_TRUE(*startable);
}

}  // namespace
}  // namespace brimhold::platform
