#include "install/running_game.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "harness/folder_link.hpp"
#include "harness/release_fixture.hpp"
#include "harness/temp_dir.hpp"
#include "install/game_executable.hpp"
#include "running_game_process.hpp"

namespace brimhold {
namespace {

using testing::expect_game_running;
using testing::FolderLink;
using testing::place_running_game;
using testing::StartedGame;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(IsGameRunningTest, MatchesProcessesStartedFromThatFile) {
  TempDir dir;
  const fs::path game = dir / "game/current/Brimhold.exe";
  place_running_game(game);
  expect_game_running(game, false);

  // A copy of the game run from another folder is another file.
  {
    const fs::path copy_elsewhere = dir / "elsewhere/Brimhold.exe";
    place_running_game(copy_elsewhere);
    StartedGame other(copy_elsewhere);
    expect_game_running(game, false);
  }

  StartedGame started(game);
  expect_game_running(game, true);

  // The same file reached through a link or dot components.
  const FolderLink link(dir / "game", dir / "link");
  for (const fs::path& alias :
       {dir / "link/current/Brimhold.exe", dir / "game/current/../current/./Brimhold.exe"}) {
    expect_game_running(alias, true);
  }
}

// Started through a second name of the file: the system shows that name, and the file behind it
// decides.
TEST(IsGameRunningTest, FindsTheGameStartedThroughAnotherNameOfItsFile) {
  TempDir dir;
  const fs::path game = dir / "game/current/Brimhold.exe";
  place_running_game(game);
  const fs::path other_name = dir / "game/current/launch-copy.exe";
  fs::create_hard_link(game, other_name);
  StartedGame started(other_name);
  expect_game_running(game, true);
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
