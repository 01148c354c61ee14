#pragma once

#include <optional>
#include <string>

#include "context/launcher_context.hpp"
#include "context/operation_lock.hpp"
#include "platform/process.hpp"
#include "support/error.hpp"

namespace brimhold {

// A game session: the started game and the operation lock that keeps every other operation
// away from the installation while it runs.
//
// Discarding a session never blocks and never ends the game. A session whose game was never
// waited for (or whose wait failed) hands the game and the lock to a detached waiter, which
// releases the lock only once the game has ended; otherwise it just closes what it holds.
class RunningGame {
 public:
  RunningGame(OperationLock lock, platform::Process game);
  ~RunningGame();
  // The moved-from session holds nothing.
  RunningGame(RunningGame&& other) noexcept;
  RunningGame& operator=(RunningGame&&) = delete;
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  // The game's process id while the session still watches it.
  std::optional<int> process_id() const;

 private:
  friend Result<platform::ExitStatus> wait_for_exit(RunningGame& session);

  std::optional<OperationLock> lock_;
  std::optional<platform::Process> game_;
};

// Starts the installed game under the operation lock: completes an unfinished promotion,
// refuses when nothing is installed or the game already runs, verifies every installed file
// against the receipt, then starts the game executable without arguments in `current`, with
// this process's environment and standard handles. Every failure leaves the lock free.
Result<RunningGame> launch_game(const LauncherContext& context);

// Waits without a time limit for the game to end, then releases the lock at once. A failed
// wait leaves the session as it was.
Result<platform::ExitStatus> wait_for_exit(RunningGame& session);

// What the player is told when a game ended: nothing for exit code 0, else
// "Brimhold exited with exit code: 1." and the like.
std::optional<std::string> game_exit_message(const platform::ExitStatus& status);

}  // namespace brimhold
