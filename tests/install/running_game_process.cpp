/*
 * Starts real copies of the demo game and compares is_game_running's answer with the expected one,
 * ending each started process with its StartedGame.
 */
#include "running_game_process.hpp"

#include <gtest/gtest.h>

#include "harness/end_process.hpp"
#include "harness/temp_dir.hpp"
#include "install/running_game.hpp"
#include "installed_game.hpp"

namespace brimhold::testing {

void place_running_game(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // Throws if the file already exists, so each path can be placed only once.
  std::filesystem::copy_file(demo_game(), path);
  write_file(path.parent_path() / "exit-code.txt", "run");
}

void expect_game_running(const std::filesystem::path& game, bool expected) {
  auto running = is_game_running(game);
  ASSERT_TRUE(running) << running.error().text();
  EXPECT_EQ(*running, expected) << game;
}

StartedGame::StartedGame(const std::filesystem::path& path) {
  platform::SpawnRequest request;
  request.program = path;
  request.standard_input = platform::StandardInput::Null;
  auto started = platform::spawn(request);
  EXPECT_TRUE(started) << path << ": " << started.error().text();
  // EXPECT_TRUE does not return, so after a failed start process_ stays empty.
  if (started) {
    process_.emplace(std::move(*started));
  }
}

StartedGame::~StartedGame() {
  if (process_) {
    // Must precede wait, which would otherwise block on a game told to keep running.
    end_process(process_->id());
    (void)process_->wait();
  }
}

}  // namespace brimhold::testing
