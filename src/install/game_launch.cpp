#include "install/game_launch.hpp"

#include <memory>
#include <thread>
#include <utility>

#include "install/game_executable.hpp"
#include "install/recovery.hpp"
#include "install/running_game.hpp"
#include "install/trusted_records.hpp"
#include "storage/installation_layout.hpp"
#include "storage/verify.hpp"

namespace brimhold {
namespace {

// Waits for the game in the background and only then lets the lock go.
void hand_to_waiter(OperationLock lock, platform::Process game) {
  // Shared ownership lets the catch block still reach the pair when the thread cannot start. The
  // pair destroys its second member first, so the process handle goes before the lock.
  auto held = std::make_shared<std::pair<OperationLock, platform::Process>>(std::move(lock),
                                                                            std::move(game));
  try {
    std::thread([held] { (void)held->second.wait(); }).detach();
  } catch (...) {
    // Without a thread nobody can tell when the game ends: the lock then stays held until
    // this process ends, which is never too early.
    new std::shared_ptr(std::move(held));
  }
}

}  // namespace

RunningGame::RunningGame(OperationLock lock, platform::Process game)
    : lock_(std::move(lock)), game_(std::move(game)) {}

// A moved-from optional still counts as holding a value, so the source is reset to empty;
// otherwise its destructor would start a waiter for a game it no longer owns.
RunningGame::RunningGame(RunningGame&& other) noexcept
    : lock_(std::exchange(other.lock_, std::nullopt)),
      game_(std::exchange(other.game_, std::nullopt)) {}

RunningGame::~RunningGame() {
  // Both are empty after a successful wait or a move, and then there is nothing to hand over.
  if (lock_ && game_) {
    hand_to_waiter(std::move(*lock_), std::move(*game_));
  }
}

std::optional<int> RunningGame::process_id() const {
  if (!game_) {
    return std::nullopt;
  }
  return game_->id();
}

Result<RunningGame> launch_game(const LauncherContext& context) {
  auto lock = acquire_operation_lock(context.install_root);
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  if (auto recovered = recover_installation(context); !recovered) {
    return fail(std::move(recovered.error()));
  }
  const std::filesystem::path current = context.install_root / CURRENT_DIRECTORY;
  auto installed = read_receipt(context, current);
  if (!installed) {
    return fail(std::move(installed.error()));
  }
  if (!*installed) {
    return fail("Install Brimhold before playing");
  }
  const std::filesystem::path executable = game_executable_path(current, *installed);
  auto running = is_game_running(executable);
  if (!running) {
    return fail(std::move(running.error()));
  }
  if (*running) {
    return fail("Close Brimhold before launching it again");
  }
  // Held from before its digest is checked until the game runs from it: nobody can change the
  // program in between where the system can refuse writers.
  // (A program that cannot be opened is reported as the check finds it.)
  auto held = platform::open_for_reading_refusing_writers(executable);
  if (auto verified = verify_installed_files(current, (*installed)->files); !verified) {
    return fail(std::move(verified.error()));
  }
  if (!held) {
    return fail(std::move(held.error()).context("Launch Brimhold"));
  }

  platform::SpawnRequest request;
  request.program = executable;
  request.working_directory = current;
  request.started_by_player = true;
  auto game = platform::spawn(request);
  if (!game) {
    return fail(std::move(game.error()).context("Launch Brimhold"));
  }
  return RunningGame(std::move(*lock), std::move(*game));
}

Result<platform::ExitStatus> wait_for_exit(RunningGame& session) {
  if (!session.game_) {
    return fail("Brimhold has already exited");
  }
  // A failure returns before the resets below, so the session can be waited for again or left to
  // its destructor.
  auto status = session.game_->wait();
  if (!status) {
    return fail(std::move(status.error()));
  }
  // With both cleared, a second call reports that the game has already exited.
  session.game_.reset();
  session.lock_.reset();
  return *status;
}

std::optional<std::string> game_exit_message(const platform::ExitStatus& status) {
  if (status.success()) {
    return std::nullopt;
  }
  return "Brimhold exited with " + platform::exit_status_text(status) + ".";
}

}  // namespace brimhold
