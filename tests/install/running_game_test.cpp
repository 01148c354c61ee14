#include "install/running_game.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "install/game_executable.hpp"
#include "platform/process.hpp"
#include "support/release_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A compiled program copied to `path` and started from there; killed when the test ends.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path);
    platform::SpawnRequest request;
    request.program = path;
    request.arguments = {"600"};
    auto started = platform::spawn(request);
    EXPECT_TRUE(started) << started.error().text();
    if (started) {
      process_.emplace(std::move(*started));
    }
  }
  ~RunningCopy() {
    if (process_) {
      ::kill(process_->id(), SIGKILL);
      (void)process_->wait();
    }
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

 private:
  std::optional<platform::Process> process_;
};

TEST(IsGameRunningTest, MatchesProcessesStartedFromThatFile) {
  TempDir dir;
  const fs::path game = dir / "game/current/Brimhold.exe";
  fs::create_directories(game.parent_path());
  fs::copy_file("/bin/sleep", game);
  const fs::path copy_elsewhere = dir / "elsewhere/Brimhold.exe";

  auto idle = is_game_running(game);
  ASSERT_TRUE(idle) << idle.error().text();
  EXPECT_FALSE(*idle);

  // A copy of the game run from another folder is another file.
  {
    RunningCopy other(copy_elsewhere);
    auto running = is_game_running(game);
    ASSERT_TRUE(running) << running.error().text();
    EXPECT_FALSE(*running);
  }

  fs::remove(game);
  RunningCopy started(game);
  auto running = is_game_running(game);
  ASSERT_TRUE(running) << running.error().text();
  EXPECT_TRUE(*running);

  // The same file reached through a link or dot components.
  fs::create_directory_symlink(dir / "game", dir / "link");
  for (const fs::path& alias :
       {dir / "link/current/Brimhold.exe", dir / "game/current/../current/./Brimhold.exe"}) {
    auto through = is_game_running(alias);
    ASSERT_TRUE(through) << through.error().text();
    EXPECT_TRUE(*through) << alias;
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
