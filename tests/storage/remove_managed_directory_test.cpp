#include "storage/remove_managed_directory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.hpp"

namespace brimhold {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string UNMANAGED = "Refusing to remove an unmanaged directory";
const std::string INSIDE = "Links are not allowed inside the managed installation: ";

std::string text_of(const Status& status) {
  return status ? "" : status.error().text();
}

// An installation root with a full staging area, a cache and a current game.
struct Installation {
  Installation() {
    write_file(root / "staging" / "new" / "Brimhold.exe", "new");
    write_file(root / "staging" / "work" / "checkpoint", "state");
    write_file(root / "cache" / "full.pwr.part", "partial");
    write_file(root / "current" / "Brimhold.exe", "old");
    write_file(dir / "outside" / "precious", "keep");
  }
  TempDir dir;
  fs::path root = dir / "Brimhold";
};

TEST(RemoveManagedDirectoryTest, RemovesTheManagedFoldersInAnyWrittenForm) {
  Installation install;
  const fs::path& root = install.root;
  ASSERT_EQ(text_of(remove_managed_directory(root, root / "staging")), "");
  EXPECT_FALSE(fs::exists(root / "staging"));
  ASSERT_EQ(text_of(remove_managed_directory(fs::path(root.string() + "/"),
                                             fs::path(root.string() + "//cache/"))),
            "");
  EXPECT_FALSE(fs::exists(root / "cache"));
  // The root written through a "." component still resolves to the same folder.
  write_file(root / "previous" / "Brimhold.exe", "older");
  const fs::path dotted = install.dir / "." / "Brimhold";
  ASSERT_EQ(text_of(remove_managed_directory(dotted, dotted / "previous")), "");
  EXPECT_FALSE(fs::exists(root / "previous"));
  EXPECT_TRUE(fs::exists(root / "current" / "Brimhold.exe"));
}

TEST(RemoveManagedDirectoryTest, AMissingFolderIsAlreadyRemoved) {
  Installation install;
  fs::remove_all(install.root / "staging");
  EXPECT_EQ(text_of(remove_managed_directory(install.root, install.root / "staging")), "");
  EXPECT_EQ(
      text_of(remove_managed_directory(install.dir / "not-yet", install.dir / "not-yet" / "cache")),
      "");
  EXPECT_FALSE(fs::exists(install.root / "staging"));
  EXPECT_FALSE(fs::exists(install.dir / "not-yet"));
}

TEST(RemoveManagedDirectoryTest, RefusesEveryOtherFolderBeforeTouchingTheDisk) {
  Installation install;
  const fs::path& root = install.root;
  const fs::path targets[] = {
      root / "current",        root,
      install.dir / "outside", root / "staging" / "new",
      root / "staging" / "..", root / "Staging",
      install.dir / "staging",
  };
  for (const auto& target : targets) {
    EXPECT_EQ(text_of(remove_managed_directory(root, target)), UNMANAGED) << target;
  }
  EXPECT_TRUE(fs::exists(root / "current" / "Brimhold.exe"));
  EXPECT_TRUE(fs::exists(root / "staging" / "new" / "Brimhold.exe"));
  EXPECT_EQ(read_file(install.dir / "outside" / "precious"), "keep");
}

TEST(RemoveManagedDirectoryTest, AManagedFolderThatIsALinkIsLeftAloneOnBothSides) {
  Installation install;
  fs::remove_all(install.root / "cache");
  fs::create_directory_symlink(install.dir / "outside", install.root / "cache");
  EXPECT_EQ(text_of(remove_managed_directory(install.root, install.root / "cache")),
            "Symbolic links and reparse points are not allowed in managed paths: " +
                (install.root / "cache").string());
  EXPECT_TRUE(fs::is_symlink(install.root / "cache"));
  EXPECT_EQ(read_file(install.dir / "outside" / "precious"), "keep");

  // A link above the root is refused the same way.
  fs::create_directory_symlink(install.root, install.dir / "alias");
  EXPECT_EQ(
      text_of(remove_managed_directory(install.dir / "alias", install.dir / "alias" / "staging")),
      "Symbolic links and reparse points are not allowed in managed paths: " +
          (install.dir / "alias").string());
  EXPECT_TRUE(fs::exists(install.root / "staging" / "new" / "Brimhold.exe"));
}

TEST(RemoveManagedDirectoryTest, ALinkAnywhereInsideLeavesTheFolderComplete) {
  struct Case {
    fs::path link;  // relative to staging
    fs::path target;
    bool folder;
  };
  for (const auto& c :
       {Case{"new/to-file", "current/Brimhold.exe", false},
        Case{"work/deep/er/to-outside", "../outside", true}, Case{"dangling", "nowhere", false}}) {
    Installation install;
    const fs::path staging = install.root / "staging";
    fs::create_directories((staging / c.link).parent_path());
    if (c.folder) {
      fs::create_directory_symlink(install.root / c.target, staging / c.link);
    } else {
      fs::create_symlink(install.root / c.target, staging / c.link);
    }
    EXPECT_EQ(text_of(remove_managed_directory(install.root, staging)),
              INSIDE + (staging / c.link).string());
    EXPECT_TRUE(fs::exists(staging / "new" / "Brimhold.exe"));
    EXPECT_TRUE(fs::exists(staging / "work" / "checkpoint"));
    EXPECT_TRUE(fs::is_symlink(staging / c.link));
    EXPECT_EQ(read_file(install.dir / "outside" / "precious"), "keep");
    EXPECT_EQ(read_file(install.root / "current" / "Brimhold.exe"), "old");
  }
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
  Installation install;
  const fs::path previous = install.root / "previous";
  write_file(previous / "a" / "held", "x");
  write_file(previous / "b" / "free", "y");
  if (!set_immutable(previous / "a" / "held", true)) {
    GTEST_SKIP() << "this file system or user cannot mark files immutable";
  }
  auto failed = remove_managed_directory(install.root, previous);
  set_immutable(previous / "a" / "held", false);
  EXPECT_EQ(text_of(failed),
            "Remove temporary files in " + previous.string() + ": Operation not permitted");
  EXPECT_TRUE(fs::exists(previous / "a" / "held"));

  EXPECT_EQ(text_of(remove_managed_directory(install.root, previous)), "");
  EXPECT_FALSE(fs::exists(previous));
}

}  // namespace
}  // namespace brimhold
