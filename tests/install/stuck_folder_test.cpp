// Faults that used to leave a game folder stuck for good, each reproduced through brimhold-cli:
// every later install, update and repair failed the same way until someone deleted files by
// hand. Now the next attempt finishes once the cause is gone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "game_trees.hpp"
#include "harness/folder_link.hpp"
#include "harness/mounts.hpp"
#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "published_game.hpp"
#include "test_disk_fixture.hpp"

namespace brimhold {
namespace {

using testing::built_program;
using testing::cli_options;
using testing::game_files;
using testing::ProgramRun;
using testing::PublishedGame;
using testing::read_file;
using testing::RunningProgram;
using testing::TestFile;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- out\n" + run.out + "--- err\n" + run.err;
}

ProgramRun cli(const PublishedGame& game, const fs::path& root, const std::string& operation) {
  return testing::run_program(cli_options(game, root, operation));
}

// The ids of the running processes whose command line holds `text`.
std::vector<std::string> processes_naming(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string command_line;
    try {
      command_line = read_file(entry.path() / "cmdline");
    } catch (...) {
      continue;
    }
    std::ranges::replace(command_line, '\0', ' ');
    if (command_line.find(text) != std::string::npos) {
      found.push_back(pid);
    }
  }
  return found;
}

std::uint64_t device_of(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// A game folder on an exFAT drive (through FUSE, as ntfs-3g drives are too) whose install was cut
// short while the engine was building the tree; the drive is then mounted again and gets another
// device number. The engine's checkpoint must still recognise its work, and where it cannot (the
// checkpoint lost), the staged tree is started afresh instead of being refused on every run.
TEST(StuckFolderTest, AnInstallCutShortOnADriveMountedAgainFinishes) {
  const struct {
    const char* what;
    bool checkpoint_lost;
    const char* engine_says;
  } cases[] = {
      {"the checkpoint names the tree by its path", false, "Resuming: checkpoint after"},
      {"the checkpoint is lost", true, "Starting clean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PublishedGame game(2'000'000);
    const std::string envelope = game.publish("1.0.0", 1, game_files("1.0.0", 1, 3'000'000));
    const fs::path image = game.dir / "drive.img";
    const fs::path drive = game.dir / "drive";
    // Room for the launcher's margin of free space.
    auto mounted = testing::case_insensitive_volume(image, drive, 512ULL << 20);
    if (!mounted.mount) {
      GTEST_SKIP() << mounted.failure;
    }
    const fs::path root = drive / "brimhold";

    // The install is stopped while it downloads (it has prepared its staging area and journal)...
    RunningProgram first(cli_options(game, root, "install"));
    ASSERT_TRUE(first.wait_for_file(root / "journal.json", 60s));
    first.send(SIGINT);
    const ProgramRun paused = first.wait();
    ASSERT_TRUE(paused.last_error_line().starts_with("Paused.")) << describe(paused);
    // ...and the engine had built the tree in staging/new when the machine went down.
    const fs::path served = game.content / "downloads/launcher-content/1.0.0";
    fs::create_directories(root / "staging/empty");
    const ProgramRun engine = testing::run_program(
        built_program("bin/tools/butler"), game.dir.path(),
        {"apply", "--staging-dir", (root / "staging/work").string(), "--dir",
         (root / "staging/new").string(), "--signature", (served / "full.pwr.sig").string(),
         (served / "full.pwr").string(), (root / "staging/empty").string()});
    ASSERT_EQ(engine.exit_code, 0) << describe(engine);
    if (c.checkpoint_lost) {
      fs::remove(root / "staging/work/checkpoint");
    }

    // The drive comes back with another device number: another FUSE volume holds the old one.
    // Tests running beside this one mount and unmount FUSE volumes too, so the number freed may
    // go elsewhere and the old one come free again: then one more holder is mounted.
    const std::uint64_t before = device_of(drive);
    mounted.mount.reset();
    std::vector<testing::MountAttempt> holders;
    testing::MountAttempt again;
    for (int tries = 0; tries < 4 && (!again.mount || device_of(drive) == before); ++tries) {
      again.mount.reset();
      const std::string name = "other" + std::to_string(tries);
      holders.push_back(
          testing::case_insensitive_volume(game.dir / (name + ".img"), game.dir / name));
      ASSERT_TRUE(holders.back().mount) << holders.back().failure;
      again = testing::exfat_volume_again(image, drive);
      ASSERT_TRUE(again.mount) << again.failure;
    }
    EXPECT_NE(device_of(drive), before);

    const ProgramRun resumed = cli(game, root, "install");
    ASSERT_EQ(resumed.exit_code, 0) << describe(resumed) << read_file(root / "butler.log");
    EXPECT_NE(read_file(root / "butler.log").find(c.engine_says), std::string::npos)
        << read_file(root / "butler.log");
    EXPECT_EQ(read_file(root / "current/.launcher-receipt.json"), envelope);
    EXPECT_FALSE(fs::exists(root / "staging"));
  }
}

// A mod manager has linked a folder of `current` to another disk. An update must refuse before
// anything moves, with the link message, and touch nothing the link leads to; once the link is
// gone the update goes through.
TEST(StuckFolderTest, ALinkInsideCurrentIsRefusedBeforeTheSwap) {
  PublishedGame game;
  const fs::path root = game.root;
  game.publish("1.0.0", 1, game_files("1.0.0", 1));
  ASSERT_EQ(cli(game, root, "install").exit_code, 0);
  const std::string v110 = game.publish("1.1.0", 2, game_files("1.1.0", 2), {"1.0.0"});
  const fs::path other_disk = game.dir / "other-disk/mods";
  write_file(other_disk / "big-mod.pak", "the player's mod");
  const std::string before = read_file(root / "current/.launcher-receipt.json");
  {
    const testing::FolderLink link(other_disk, root / "current/mods");
    const ProgramRun refused = cli(game, root, "install");
    EXPECT_EQ(refused.exit_code, 1) << describe(refused);
    EXPECT_EQ(refused.last_error_line(), "Links are not allowed inside the managed installation: " +
                                             (root / "current/mods").string())
        << describe(refused);
    // Nothing moved: the old game is in place with its link, no `previous` was made.
    EXPECT_EQ(read_file(root / "current/.launcher-receipt.json"), before);
    EXPECT_TRUE(fs::is_symlink(root / "current/mods"));
    EXPECT_FALSE(fs::exists(root / "previous"));
    EXPECT_EQ(read_file(other_disk / "big-mod.pak"), "the player's mod");
  }
  const ProgramRun updated = cli(game, root, "install");
  ASSERT_EQ(updated.exit_code, 0) << describe(updated);
  EXPECT_EQ(read_file(root / "current/.launcher-receipt.json"), v110);
  EXPECT_EQ(read_file(other_disk / "big-mod.pak"), "the player's mod");
}

// The front end is killed while the engine applies (the engine held still so that it surely is
// mid-apply). The engine must end with it, and an install started at once must finish.
TEST(StuckFolderTest, TheEngineEndsWithItsLauncher) {
  PublishedGame game;
  const fs::path root = game.root;
  // Enough bytes that the engine is surely seen at work, even on a busy machine.
  const std::string envelope = game.publish("1.0.0", 1, game_files("1.0.0", 1, 48'000'000));
  RunningProgram install(cli_options(game, root, "install"));
  std::vector<std::string> engines;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (engines.empty() && install.running() && std::chrono::steady_clock::now() < give_up) {
    engines = processes_naming((root / "staging/work").string());
    if (engines.empty()) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_EQ(engines.size(), 1u) << "the engine was never seen running";
  // Held still only once it has begun its work (its first line is in the log): by then it has
  // asked to end with its parent. Stopped any earlier, it could not ask.
  const fs::path log = root / "butler.log";
  while (install.running() && std::chrono::steady_clock::now() < give_up &&
         (!fs::exists(log) || fs::file_size(log) == 0)) {
    std::this_thread::sleep_for(1ms);
  }
  ::kill(std::stoi(engines[0]), SIGSTOP);
  install.stop(SIGKILL);
  EXPECT_TRUE(testing::wait_for_process_end(engines[0], 10s)) << "the engine outlived its launcher";
  const ProgramRun next = cli(game, root, "install");
  testing::kill_processes_naming(root);
  ASSERT_EQ(next.exit_code, 0) << describe(next);
  EXPECT_EQ(read_file(root / "current/.launcher-receipt.json"), envelope);
  EXPECT_EQ(read_file(root / "butler.log").find('\0'), std::string::npos);
}

// An installed game on read-only media (a write-protected drive, a folder mounted read-only):
// verify and play cannot take the lock, whose file is opened for writing, and say why.
TEST(StuckFolderTest, ReadOnlyMediaAreNamedAsSuch) {
  PublishedGame game;
  game.publish("1.0.0", 1, game_files("1.0.0", 1));
  ASSERT_EQ(cli(game, game.root, "install").exit_code, 0);
  const fs::path read_only = game.dir / "read-only";
  auto mounted = testing::bind_mount(game.root, read_only);
  if (!mounted.mount) {
    GTEST_SKIP() << mounted.failure;
  }
  ASSERT_EQ(::mount(nullptr, read_only.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
            0);
  for (const char* operation : {"verify", "play"}) {
    SCOPED_TRACE(operation);
    const ProgramRun refused = cli(game, read_only, operation);
    EXPECT_EQ(refused.exit_code, 1) << describe(refused);
    EXPECT_TRUE(refused.last_error_line().starts_with(
        "The game folder " + read_only.string() +
        " is on read-only media; Brimhold needs to write to it: "))
        << describe(refused);
  }
}

}  // namespace
}  // namespace brimhold
