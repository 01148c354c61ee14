// Game launches against what only POSIX systems show a test: a game ended by a signal, and the
// descriptors a running game holds, read from /proc.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "install/game_launch.hpp"
#include "install_fixture.hpp"
#include "installed_game.hpp"
#include "platform/file.hpp"

namespace brimhold {
namespace {

using testing::install_game;
using testing::InstallFixture;
using testing::lock_is_free;
namespace fs = std::filesystem;

TEST(GameLaunchTest, AGameEndedByASignalIsReportedWithTheSignal) {
  InstallFixture fixture;
  install_game(fixture, "run");
  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();

  ::kill(session->process_id().value(), SIGTERM);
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
  install_game(fixture, "run");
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

}  // namespace
}  // namespace brimhold
