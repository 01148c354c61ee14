#pragma once

// Running copies of the demo game for the running-game tests.

#include <filesystem>
#include <optional>

#include "platform/process.hpp"

namespace brimhold::testing {

// The demo game placed at `path`, with an exit-code.txt beside it that keeps it running once
// started (creating the folders).
void place_running_game(const std::filesystem::path& path);

// Checks that is_game_running answers `expected` for the executable at `game`.
void expect_game_running(const std::filesystem::path& game, bool expected);

// A program started from `path` that runs until it is ended when its owner goes out of scope.
class StartedGame {
 public:
  explicit StartedGame(const std::filesystem::path& path);
  ~StartedGame();
  StartedGame(const StartedGame&) = delete;
  StartedGame& operator=(const StartedGame&) = delete;

 private:
  std::optional<platform::Process> process_;
};

}  // namespace brimhold::testing
