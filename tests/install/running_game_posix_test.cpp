// Running-game detection against what only Linux shows a test: a second mount of the game's
// folder, a volume that ignores letter case, and a game started through a name removed since
// (which Windows does not let a running program's file lose).
#include <gtest/gtest.h>

#include "harness/mounts.hpp"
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

// The same file started through another mount of its folder: the system shows the path it was
// started by.
TEST(IsGameRunningTest, FindsTheGameStartedThroughABindMount) {
  TempDir dir;
  const fs::path game = dir / "game/current/Brimhold.exe";
  place_running_game(game);
  auto bound = testing::bind_mount(dir / "game", dir / "bound");
  if (!bound.mount) {
    GTEST_SKIP() << bound.failure;
  }
  StartedGame started(dir / "bound/current/Brimhold.exe");
  expect_game_running(game, true);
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
  place_running_game(game);
  place_running_game(dir / "drive/Games/other/Brimhold.exe");
  {
    // A copy in another folder of the same volume is another file.
    StartedGame other(dir / "drive/games/OTHER/brimhold.exe");
    expect_game_running(game, false);
  }
  StartedGame started(dir / "drive/GAMES/CURRENT/BRIMHOLD.EXE");
  expect_game_running(game, true);
  expect_game_running(dir / "drive/games/current/brimhold.EXE", true);
}

// Started through a second name of the file that is gone since: the system shows that name
// followed by " (deleted)".
TEST(IsGameRunningTest, FindsTheGameStartedThroughANameRemovedSince) {
  TempDir dir;
  const fs::path game = dir / "game/current/Brimhold.exe";
  place_running_game(game);
  const fs::path other_name = dir / "game/current/launch-copy";
  fs::create_hard_link(game, other_name);
  StartedGame started(other_name);
  fs::remove(other_name);
  expect_game_running(game, true);
}

}  // namespace
}  // namespace brimhold
