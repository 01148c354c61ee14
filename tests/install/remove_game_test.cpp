// The player's removal of the game (the uninstaller's question): only a managed installation,
// only while nothing runs in it, and only the launcher's own entries.
#include "install/remove_game.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "context/operation_lock.hpp"
#include "harness/temp_dir.hpp"
#include "install_fixture.hpp"
#include "installed_game.hpp"
#include "running_game_process.hpp"

namespace brimhold {
namespace {

using testing::install_game;
using testing::InstallFixture;
using testing::write_file;
namespace fs = std::filesystem;

// The names left in `folder`, sorted, in generic form.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  std::ranges::sort(names);
  return names;
}

// An installed game in the middle of its next update: every entry the launcher makes.
// Its game ends at once unless `game_exit` is "run".
void fill_installation(const InstallFixture& fixture, const std::string& game_exit = "0") {
  install_game(fixture, game_exit);
  for (const char* file : {"staging/new/data/world.dat", "staging/work/checkpoint", "cache/a.part",
                           "previous/Brimhold.exe", "journal.json", "latest.json", "install.json",
                           "butler.log", ".launcher.lock"}) {
    write_file(fixture.root / file, "x");
  }
}

TEST(RemoveGameTest, RemovesEveryManagedEntryAndThenTheEmptyFolder) {
  InstallFixture fixture;
  fill_installation(fixture);
  ASSERT_TRUE(remove_game(fixture.context));
  EXPECT_FALSE(fs::exists(fixture.root));
  EXPECT_TRUE(fs::exists(fixture.root.parent_path()));
}

TEST(RemoveGameTest, ThePlayersOwnFilesStayWithTheirFolder) {
  InstallFixture fixture;
  fill_installation(fixture);
  write_file(fixture.root / "screenshots/first.png", "the player's");
  ASSERT_TRUE(remove_game(fixture.context));
  EXPECT_EQ(entries(fixture.root),
            (std::vector<std::string>{"screenshots", "screenshots/first.png"}));
}

TEST(RemoveGameTest, AFolderThatIsNotAManagedInstallationIsNotTouched) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative to the root; empty: an empty folder
    const char* error;               // empty: a success that changes nothing
  };
  const Case cases[] = {
      {"the player's files",
       {"current/Brimhold.exe", "notes.txt"},
       "Remove the game: Select an empty folder for Brimhold. Existing files will not be replaced"},
      {"another marker",
       {".brimhold-install-v1", "current/Brimhold.exe"},
       "Remove the game: This folder is not a recognized Brimhold installation"},
      {"an empty folder", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFixture fixture;
    fs::create_directories(fixture.root);
    for (const std::string& file : c.files) {
      write_file(fixture.root / file, "the player's");
    }
    const auto before = entries(fixture.root);
    const Status removed = remove_game(fixture.context);
    if (*c.error == '\0') {
      EXPECT_TRUE(removed) << removed.error().text();
    } else {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().text(), c.error);
    }
    EXPECT_EQ(entries(fixture.root), before);
  }
  // A folder that is not there: nothing to do.
  InstallFixture missing;
  fs::remove(missing.root);
  EXPECT_TRUE(remove_game(missing.context));
  EXPECT_FALSE(fs::exists(missing.root));
}

TEST(RemoveGameTest, NothingIsRemovedWhileTheLockIsHeldOrTheGameRuns) {
  InstallFixture fixture;
  fill_installation(fixture);
  const auto before = entries(fixture.root);
  {
    auto lock = acquire_operation_lock(fixture.root);
    ASSERT_TRUE(lock) << lock.error().text();
    const Status removed = remove_game(fixture.context);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().text().starts_with(
        "Remove the game: Brimhold or another launcher operation is already running"))
        << removed.error().text();
    EXPECT_EQ(entries(fixture.root), before);
  }

  // A game started outside the launcher holds no lock; it is found by its program file.
  InstallFixture running;
  fill_installation(running, "run");
  {
    const testing::StartedGame game(running.root / "current/Brimhold.exe");
    const auto running_before = entries(running.root);
    const Status removed = remove_game(running.context);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(),
              "Remove the game: Brimhold is running. Close the game before removing it.");
    EXPECT_EQ(entries(running.root), running_before);
  }
}

TEST(RemoveGameTest, ALinkInTheGameTreeStopsTheRemovalBeforeItReachesTheTree) {
  InstallFixture fixture;
  fill_installation(fixture);
  testing::TempDir outside;
  write_file(outside / "keep.txt", "elsewhere");
  std::error_code error;
  fs::create_directory_symlink(outside.path(), fixture.root / "current/linked", error);
  if (error) {
    GTEST_SKIP() << "no folder links here: " << error.message();
  }
  const Status removed = remove_game(fixture.context);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().text().find("Links are not allowed inside the managed installation"),
            std::string::npos)
      << removed.error().text();
  EXPECT_TRUE(fs::exists(fixture.root / "current/Brimhold.exe"));
  EXPECT_TRUE(fs::exists(fixture.root / ".brimhold-install-v1")) << "still a managed installation";
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace
}  // namespace brimhold
