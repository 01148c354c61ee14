#include "install/running_game.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "install/game_executable.hpp"
#include "platform/process.hpp"
#include "support/mounts.hpp"
#include "support/release_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A compiled program placed at `path`.
void place_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/sleep", path);
}

// A program started from `path` that runs until it is killed at the end of the test.
class Started {
 public:
  explicit Started(const fs::path& path) {
    platform::SpawnRequest request;
    request.program = path;
    request.arguments = {"600"};
    auto started = platform::spawn(request);
    EXPECT_TRUE(started) << started.error().text();
    if (started) {
      process_.emplace(std::move(*started));
    }
  }
  ~Started() {
    if (process_) {
      ::kill(process_->id(), SIGKILL);
      (void)process_->wait();
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

 private:
  std::optional<platform::Process> process_;
};

// A compiled program copied to `path` and started from there.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& path) : started_((place_program(path), path)) {}

 private:
  Started started_;
};

void expect_running(const fs::path& game, bool expected) {
  auto running = is_game_running(game);
  ASSERT_TRUE(running) << running.error().text();
  EXPECT_EQ(*running, expected) << game;
}

TEST(IsGameRunningTest, MatchesProcessesStartedFromThatFile) {
  TempDir dir;
  const fs::path game = dir / "game/current/Brimhold.exe";
  fs::create_directories(game.parent_path());
  fs::copy_file("/bin/sleep", game);
  const fs::path copy_elsewhere = dir / "elsewhere/Brimhold.exe";

  auto idle = is_game_running(game);
  ASSERT_TRUE(idle) << idle.error().text();
  EXPECT_FALSE(*idle);

  // A copy of the game run from another folder is another file.
  {
    RunningCopy other(copy_elsewhere);
    auto running = is_game_running(game);
    ASSERT_TRUE(running) << running.error().text();
    EXPECT_FALSE(*running);
  }

  fs::remove(game);
  RunningCopy started(game);
  auto running = is_game_running(game);
  ASSERT_TRUE(running) << running.error().text();
  EXPECT_TRUE(*running);

  // The same file reached through a link or dot components.
  fs::create_directory_symlink(dir / "game", dir / "link");
  for (const fs::path& alias :
       {dir / "link/current/Brimhold.exe", dir / "game/current/../current/./Brimhold.exe"}) {
    auto through = is_game_running(alias);
    ASSERT_TRUE(through) << through.error().text();
    EXPECT_TRUE(*through) << alias;
  }
}

// The same file started through another mount of its folder: the system shows the path it was
// started by.
TEST(IsGameRunningTest, FindsTheGameStartedThroughABindMount) {
  TempDir dir;
  const fs::path game = dir / "game/current/Brimhold.exe";
  place_program(game);
  auto bound = testing::bind_mount(dir / "game", dir / "bound");
  if (!bound.mount) {
    GTEST_SKIP() << bound.failure;
  }
  Started started(dir / "bound/current/Brimhold.exe");
  expect_running(game, true);
}

// A game drive shared with Windows ignores letter case: the game started as
// CURRENT/BRIMHOLD.EXE is the file current/Brimhold.exe.
TEST(IsGameRunningTest, FindsTheGameStartedByAnotherLetterCaseOnAVolumeThatIgnoresCase) {
  TempDir dir;
  auto volume = testing::case_insensitive_volume(dir / "drive.img", dir / "drive");
  if (!volume.mount) {
    GTEST_SKIP() << volume.failure;
  }
  const fs::path game = dir / "drive/Games/current/Brimhold.exe";
  place_program(game);
  place_program(dir / "drive/Games/other/Brimhold.exe");
  {
    // A copy in another folder of the same volume is another file.
    Started other(dir / "drive/games/OTHER/brimhold.exe");
    expect_running(game, false);
  }
  Started started(dir / "drive/GAMES/CURRENT/BRIMHOLD.EXE");
  expect_running(game, true);
  expect_running(dir / "drive/games/current/brimhold.EXE", true);
}

// Started through a second name of the file that is gone since: the system shows that name
// followed by " (deleted)".
TEST(IsGameRunningTest, FindsTheGameStartedThroughANameRemovedSince) {
  TempDir dir;
  const fs::path game = dir / "game/current/Brimhold.exe";
  place_program(game);
  const fs::path other_name = dir / "game/launch-copy";
  fs::create_hard_link(game, other_name);
  Started started(other_name);
  fs::remove(other_name);
  expect_running(game, true);
}

// Where the file a process runs cannot be identified, its path decides, compared as the
// system that shows it compares names: without a leading "\\?\" and ignoring ASCII case.
TEST(IsGameRunningTest, PathTextDecidesOnlyWhereTheProcessFileIsUnknown) {
  const platform::FileIdentity game{.volume = 1, .file = {7, 0}};
  const platform::FileIdentity other{.volume = 1, .file = {8, 0}};
  const std::string key = path_comparison_key("/Games/current/Brimhold.exe");
  struct Case {
    platform::RunningProgram program;
    bool runs;
  };
  const Case cases[] = {
      {{"/elsewhere/copy", game}, true},
      {{"/Games/current/Brimhold.exe", other}, false},
      {{"/Games/current/Brimhold.exe", std::nullopt}, true},
      {{"/GAMES/Current/BRIMHOLD.EXE", std::nullopt}, true},
      {{R"(\\?\/Games/current/Brimhold.exe)", std::nullopt}, true},
      {{"/Games/current/Brimhold.exe (deleted)", std::nullopt}, false},
      {{"/Games/other/Brimhold.exe", std::nullopt}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runs_game_file(c.program, game, key), c.runs) << c.program.executable;
  }
}

TEST(IsGameRunningTest, MissingExecutableIsNotRunning) {
  TempDir dir;
  for (const fs::path& missing :
       {dir / "current/Brimhold.exe", dir / "no/such/folder/Brimhold.exe", fs::path()}) {
    auto running = is_game_running(missing);
    ASSERT_TRUE(running) << running.error().text();
    EXPECT_FALSE(*running) << missing;
  }
}

TEST(GameExecutablePathTest, UsesTheNameTheReleaseListsInAnyLetterCase) {
  const fs::path tree = "/games/brimhold/current";
  const auto release_listing = [](std::vector<std::string> paths) {
    Release release;
    for (std::string& path : paths) {
      release.files.push_back({std::move(path), 0, std::string(64, '0')});
    }
    return release;
  };
  struct Case {
    std::optional<Release> release;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, tree / "Brimhold.exe"},
      {release_listing({"data/x.pak", "BRIMHOLD.EXE"}), tree / "BRIMHOLD.EXE"},
      {release_listing({"brimhold.exe"}), tree / "brimhold.exe"},
      {release_listing({"Brimhold.exe"}), tree / "Brimhold.exe"},
      // Only the top level counts, and only ASCII letters fold.
      {release_listing({"bin/Brimhold.exe", "brimhold.exe.bak"}), tree / "Brimhold.exe"},
      {release_listing({"Brimhold.ex\xc3\xa9"}), tree / "Brimhold.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(game_executable_path(tree, c.release), c.expected);
  }
}

}  // namespace
}  // namespace brimhold
