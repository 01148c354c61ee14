#include "install/game_launch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "install/running_game.hpp"
#include "install_fixture.hpp"
#include "platform/file.hpp"
#include "session/operation_lock.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {
namespace {

using testing::InstallFixture;
using testing::ReleaseBuilder;
using testing::TestFile;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* LOCK_HELD = "Brimhold or another launcher operation is already running";

fs::path demo_game() {
  const char* build = std::getenv("BRIMHOLD_BUILD_DIR");
  return fs::path(build != nullptr ? build : ".") / "bin/demo_game/Brimhold.exe";
}

// The demo game installed as `executable_name` in `current`, ending as `exit_code.txt` says.
ReleaseBuilder install_demo_game(const InstallFixture& fixture, const std::string& exit_code,
                                 const std::string& executable_name = "Brimhold.exe") {
  ReleaseBuilder release("1.0.0");
  release.files({{executable_name, testing::read_file(demo_game())},
                 {"exit-code.txt", exit_code},
                 {"version.txt", "1.0.0"}});
  write_file(fixture.root / INSTALL_MARKER_NAME, INSTALL_MARKER_TEXT);
  const fs::path current = fixture.root / "current";
  for (const TestFile& file : release.files()) {
    write_file(current / file.path, file.content);
  }
  fs::permissions(current / executable_name, fs::perms::owner_exec, fs::perm_options::add);
  write_file(current / ".launcher-receipt.json", fixture.publisher.envelope(release.payload()));
  return release;
}

bool lock_is_free(const InstallFixture& fixture) {
  return acquire_operation_lock(fixture.root).has_value();
}

// The game's working folder, read from the system while it runs.
fs::path working_folder_of(int pid) {
  return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd");
}

TEST(GameLaunchTest, RunsInCurrentAndHoldsTheLockUntilTheGameEnds) {
  InstallFixture fixture;
  install_demo_game(fixture, "run");
  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();
  const int pid = session->process_id().value();
  EXPECT_EQ(working_folder_of(pid), fs::canonical(fixture.root / "current"));

  auto second = acquire_operation_lock(fixture.root);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), LOCK_HELD);

  ::kill(pid, SIGTERM);
  auto status = wait_for_exit(*session);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, (platform::ExitStatus{platform::ExitStatus::Kind::Signaled, SIGTERM}));
  EXPECT_TRUE(lock_is_free(fixture));
  EXPECT_EQ(game_exit_message(*status), "Brimhold exited with signal: 15 (SIGTERM).");
}

// What the game's open descriptors lead to, read from the system while it runs.
std::vector<std::string> open_files_of(int pid) {
  std::vector<std::string> targets;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd")) {
    std::error_code gone;
    targets.push_back(fs::read_symlink(entry.path(), gone).string());
  }
  return targets;
}

// The game gets no descriptor of the launcher's: not the lock (which would keep the
// installation locked after the launcher let it go), nor any other file of the installation.
TEST(GameLaunchTest, TheGameInheritsNoDescriptorOfTheLauncher) {
  InstallFixture fixture;
  install_demo_game(fixture, "run");
  // A launcher-owned file open in this process while the game starts.
  auto held = platform::open_for_reading(fixture.root / "current/.launcher-receipt.json");
  ASSERT_TRUE(held) << held.error().text();
  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();
  const int pid = session->process_id().value();
  const std::string root = fs::canonical(fixture.root).string();
  const std::vector<std::string> open_files = open_files_of(pid);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_for_exit(*session));

  EXPECT_FALSE(open_files.empty());
  for (const std::string& target : open_files) {
    EXPECT_FALSE(target.starts_with(root)) << target;
  }
}

TEST(GameLaunchTest, ExitCodesBecomeTheSessionsMessage) {
  struct Case {
    const char* code;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"0", std::nullopt},
      {"1", "Brimhold exited with exit code: 1."},
      {"255", "Brimhold exited with exit code: 255."},
  };
  for (const Case& c : cases) {
    InstallFixture fixture;
    install_demo_game(fixture, c.code);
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
    install_demo_game(fixture, "run");
    write_file(fixture.root / "current/exit-code.txt", "RUN");
    auto session = launch_game(fixture.context);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), "Game file failed its integrity check: exit-code.txt");
    EXPECT_FALSE(is_game_running(fixture.root / "current/Brimhold.exe").value());
    EXPECT_TRUE(lock_is_free(fixture));
  }
  // `current` without its receipt.
  {
    InstallFixture fixture;
    install_demo_game(fixture, "0");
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
  install_demo_game(fixture, "run");
  // Started outside the launcher, where the lock does not reach.
  {
    platform::SpawnRequest request;
    request.program = fixture.root / "current/Brimhold.exe";
    auto outside = platform::spawn(request);
    ASSERT_TRUE(outside) << outside.error().text();
    auto session = launch_game(fixture.context);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), "Close Brimhold before launching it again");
    ::kill(outside->id(), SIGKILL);
    ASSERT_TRUE(outside->wait());
  }
  // Started by a session that still holds the lock.
  auto first = launch_game(fixture.context);
  ASSERT_TRUE(first) << first.error().text();
  auto second = launch_game(fixture.context);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), LOCK_HELD);
  ::kill(first->process_id().value(), SIGKILL);
  ASSERT_TRUE(wait_for_exit(*first));
}

TEST(GameLaunchTest, ExecutableNamedInAnyLetterCaseIsStartedAndWatched) {
  InstallFixture fixture;
  install_demo_game(fixture, "run", "BRIMHOLD.EXE");
  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_TRUE(is_game_running(fixture.root / "current/BRIMHOLD.EXE").value());
  auto again = launch_game(fixture.context);
  ASSERT_FALSE(again);
  ::kill(session->process_id().value(), SIGKILL);
  ASSERT_TRUE(wait_for_exit(*session));
}

TEST(GameLaunchTest, DiscardedSessionKeepsTheLockUntilTheGameEnds) {
  InstallFixture fixture;
  install_demo_game(fixture, "run");
  int pid = 0;
  {
    auto session = launch_game(fixture.context);
    ASSERT_TRUE(session) << session.error().text();
    pid = session->process_id().value();
    // Dropped without waiting: the game keeps running and the installation stays locked.
  }
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_FALSE(lock_is_free(fixture));

  ::kill(pid, SIGKILL);
  // The waiter lets the lock go once it has seen the game end.
  bool freed = false;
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
