// Running-game detection against what Windows shows: every volume ignores letter case, so a game
// started by any spelling of its path is the installed file.
#include <gtest/gtest.h>

#include "harness/temp_dir.hpp"
#include "install/running_game.hpp"
#include "running_game_process.hpp"

namespace brimhold {
namespace {

using testing::expect_game_running;
using testing::place_running_game;
using testing::StartedGame;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(IsGameRunningTest, FindsTheGameStartedByAnotherLetterCase) {
  TempDir dir;
  const fs::path game = dir / "Games/current/Brimhold.exe";
  place_running_game(game);
  place_running_game(dir / "Games/other/Brimhold.exe");
  {
    // A copy in another folder is another file.
    StartedGame other(dir / "games/OTHER/brimhold.exe");
    expect_game_running(game, false);
  }
  StartedGame started(dir / "GAMES/CURRENT/BRIMHOLD.EXE");
  expect_game_running(game, true);
  expect_game_running(dir / "games/current/brimhold.EXE", true);
}

}  // namespace
}  // namespace brimhold
