/*
 * Starts real installed games through launch_game and checks the working folder, the operation
 * lock, the exit message and the refusals. Each test builds its own InstallFixture, fills it with
 * install_game where a game is needed, and follows one path: launch_game gives a session, the game
 * ends by itself or through end_process, and wait_for_exit gives the status. The state under test
 * is the installation's lock, which has to stay held from the launch until the game's end and be
 * free after a refusal. A game installed with "run" has to be ended before it is waited for, since
 * it does not end by itself.
 */
#include "install/game_launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "context/operation_lock.hpp"
#include "harness/end_process.hpp"
#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "install/running_game.hpp"
#include "install_fixture.hpp"
#include "installed_game.hpp"
#include "platform/file_identity.hpp"
#include "platform/path_text.hpp"

namespace brimhold {
namespace {

using testing::end_process;
using testing::install_game;
using testing::InstallFixture;
using testing::lock_is_free;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Expected both from acquire_operation_lock itself and from a launch_game that fails on the lock,
// so the launch has to pass this message on unchanged.
constexpr const char* LOCK_HELD = "Brimhold or another launcher operation is already running";

// What `path` holds once it exists, or empty after a minute without it.
std::optional<std::string> wait_for_file(const fs::path& path) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    // With an error code, exists() reports a failed lookup as false instead of throwing, so it
    // counts as "not there yet" and is tried again.
    std::error_code error;
    if (fs::exists(path, error)) {
      return testing::read_file(path);
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// The game reports its working folder itself (working_folder_game.cpp); the folder it names must
// be `current`, whatever path form the system writes it in.
TEST(GameLaunchTest, RunsInCurrentAndHoldsTheLockUntilTheGameEnds) {
  InstallFixture fixture;
  install_game(fixture, "run", "Brimhold.exe", testing::built_program("tests/working_folder_game"));
  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();
  const int pid = session->process_id().value();

  const auto reported = wait_for_file(fixture.root / "current/working-folder.txt");
  if (reported) {
    const auto working_folder = platform::file_identity(platform::path_from_text(*reported));
    ASSERT_TRUE(working_folder) << *reported << ": " << working_folder.error().text();
    EXPECT_EQ(*working_folder, platform::file_identity(fixture.root / "current").value())
        << *reported;
  } else {
    // Not a fatal failure, so that the test goes on to end the game and wait for it.
    ADD_FAILURE() << "the game reported no working folder";
  }

  // This attempt comes from the process that launched the game, so the lock has to refuse a second
  // holder there too.
  auto second = acquire_operation_lock(fixture.root);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), LOCK_HELD);

  ASSERT_TRUE(end_process(pid));
  auto status = wait_for_exit(*session);
  ASSERT_TRUE(status) << status.error().text();
  // Only failure is checked here, because the status differs by system: a signal on POSIX, an exit
  // code on Windows.
  EXPECT_FALSE(status->success());
  EXPECT_TRUE(lock_is_free(fixture));
}

// The small codes come from games that really end with them. The large one goes straight to
// game_exit_message, since a POSIX exit status keeps only the low 8 bits of a code: 255 survives,
// 3221225477 would not.
TEST(GameLaunchTest, ExitCodesBecomeTheSessionsMessage) {
  struct Case {
    const char* code;
    // Empty for a game that ended normally: code 0 gives the player no message.
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"0", std::nullopt},
      {"1", "Brimhold exited with exit code: 1."},
      {"255", "Brimhold exited with exit code: 255."},
  };
  for (const Case& c : cases) {
    InstallFixture fixture;
    install_game(fixture, c.code);
    auto session = launch_game(fixture.context);
    ASSERT_TRUE(session) << session.error().text();
    auto status = wait_for_exit(*session);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(game_exit_message(*status), c.message) << c.code;
    EXPECT_TRUE(lock_is_free(fixture));
  }
  // Codes with the highest bit set are written in hexadecimal.
  EXPECT_EQ(game_exit_message({platform::ExitStatus::Kind::Exited, 3221225477U}),
            "Brimhold exited with exit code: 0xc0000005.");
}

TEST(GameLaunchTest, RefusalsStartNothingAndLeaveTheLockFree) {
  // Nothing installed, in an empty folder or a managed one.
  {
    InstallFixture fixture;
    auto session = launch_game(fixture.context);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), "Install Brimhold before playing");
    EXPECT_TRUE(lock_is_free(fixture));
  }
  // A game file changed after installation.
  {
    InstallFixture fixture;
    install_game(fixture, "run");
    // Differs from the installed "run" in letter case only, so the length is the same and just a
    // check of the content can notice it.
    write_file(fixture.root / "current/exit-code.txt", "RUN");
    auto session = launch_game(fixture.context);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), "Game file failed its integrity check: exit-code.txt");
    // Shows that the refusal came before the start, not after a game was already running.
    EXPECT_FALSE(is_game_running(fixture.root / "current/Brimhold.exe").value());
    EXPECT_TRUE(lock_is_free(fixture));
  }
  // `current` without its receipt.
  {
    InstallFixture fixture;
    install_game(fixture, "0");
    // The game files stay in place, so this has to be told apart from the empty folder above,
    // which gets another message.
    fs::remove(fixture.root / "current/.launcher-receipt.json");
    auto session = launch_game(fixture.context);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(),
              "Installation receipt is missing. Restore the managed installation or select a new "
              "empty folder");
    EXPECT_TRUE(lock_is_free(fixture));
  }
}

TEST(GameLaunchTest, AGameStartedElsewhereOrByAnotherSessionBlocksTheStart) {
  InstallFixture fixture;
  install_game(fixture, "run");
  // Started outside the launcher, where the lock does not reach.
  {
    platform::SpawnRequest request;
    request.program = fixture.root / "current/Brimhold.exe";
    auto outside = platform::spawn(request);
    ASSERT_TRUE(outside) << outside.error().text();
    auto session = launch_game(fixture.context);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), "Close Brimhold before launching it again");
    // The outside game must be gone before `first` is launched, or that launch would be refused in
    // the same way.
    ASSERT_TRUE(end_process(outside->id()));
    ASSERT_TRUE(outside->wait());
  }
  // Started by a session that still holds the lock.
  auto first = launch_game(fixture.context);
  ASSERT_TRUE(first) << first.error().text();
  // The first game is running as well, yet the error expected is the lock's and not "Close
  // Brimhold before launching it again": the lock is tried before running games are looked for.
  auto second = launch_game(fixture.context);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), LOCK_HELD);
  ASSERT_TRUE(end_process(first->process_id().value()));
  ASSERT_TRUE(wait_for_exit(*first));
}

TEST(GameLaunchTest, ExecutableNamedInAnyLetterCaseIsStartedAndWatched) {
  InstallFixture fixture;
  // Where file names are case-sensitive, a launcher that insisted on the spelling "Brimhold.exe"
  // would not find this file.
  install_game(fixture, "run", "BRIMHOLD.EXE");
  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_TRUE(is_game_running(fixture.root / "current/BRIMHOLD.EXE").value());
  auto again = launch_game(fixture.context);
  ASSERT_FALSE(again);
  ASSERT_TRUE(end_process(session->process_id().value()));
  ASSERT_TRUE(wait_for_exit(*session));
}

TEST(GameLaunchTest, DiscardedSessionKeepsTheLockUntilTheGameEnds) {
  InstallFixture fixture;
  install_game(fixture, "run");
  // Kept outside the block because the session, which knows the process id, is destroyed at its
  // end.
  int pid = 0;
  {
    auto session = launch_game(fixture.context);
    ASSERT_TRUE(session) << session.error().text();
    pid = session->process_id().value();
    // Dropped without waiting: the game keeps running and the installation stays locked.
  }
  EXPECT_TRUE(is_game_running(fixture.root / "current/Brimhold.exe").value());
  EXPECT_FALSE(lock_is_free(fixture));

  ASSERT_TRUE(end_process(pid));
  // The waiter lets the lock go once it has seen the game end.
  bool freed = false;
  // No session is left to wait on, so the lock is polled: up to 500 tries 10 ms apart, about 5
  // seconds, stopping at the first success.
  for (int attempt = 0; attempt < 500 && !freed; ++attempt) {
    freed = lock_is_free(fixture);
    if (!freed) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(freed);
}

}  // namespace
}  // namespace brimhold
