// The Debian package of scripts/package-linux installed with dpkg, its launcher started from the
// installed entry point under Xvfb, and the package removed: the player's game folder and
// preferences stay as they were.
//
// dpkg installs below an administrative root of the test's own (--root), so that the test leaves
// the machine's own packages alone; BRIMHOLD_DPKG_SYSTEM_ROOT=1 installs into the system itself,
// as a player does (root only).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/nginx_server.hpp"
#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "harness/tested_programs.hpp"
#include "window_harness.hpp"

namespace brimhold::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file below `folder` with its content.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      tree[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
    }
  }
  return tree;
}

ProgramRun run_tool(const std::string& program, std::vector<std::string> args) {
  ProgramOptions options;
  options.program = program;
  options.args = std::move(args);
  options.timeout = 300s;
  return run_program(options);
}

class LinuxPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/fakeroot"}) {
      if (!fs::exists(tool)) {
        GTEST_SKIP() << tool << " is not installed (bash scripts/setup)";
      }
    }
    system_root_ = std::getenv("BRIMHOLD_DPKG_SYSTEM_ROOT") != nullptr;
    if (!system_root_) {
      // An empty dpkg database of the test's own.
      for (const char* folder :
           {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/log"}) {
        fs::create_directories(root_ / folder);
      }
      write_file(root_ / "var/lib/dpkg/status", "");
      write_file(root_ / "var/lib/dpkg/available", "");
    }
  }

  // dpkg with the test's root (its own database knows none of the libraries the package
  // depends on, so dependencies are not checked there).
  ProgramRun dpkg(std::vector<std::string> args) const {
    std::vector<std::string> all;
    if (!system_root_) {
      all = {"--root=" + root_.string(), "--force-depends", "--log=/dev/null"};
    }
    all.insert(all.end(), args.begin(), args.end());
    return run_tool("/usr/bin/dpkg", all);
  }
  fs::path installed(const std::string& path) const {
    return (system_root_ ? fs::path("/") : root_) / path;
  }

  // Packs the build under test into dir_/out.
  void pack() {
    const char* build = std::getenv("BRIMHOLD_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "BRIMHOLD_BUILD_DIR names no build";
    const ProgramRun packed =
        run_tool("/bin/bash", {(fs::path(BRIMHOLD_SOURCE_DIR) / "scripts/package-linux").string(),
                               build, "--out", (dir_ / "out").string()});
    ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  }

  TempDir dir_;
  fs::path root_ = dir_ / "root";
  const fs::path deb_ = dir_ / "out/brimhold-launcher_0.1.4_amd64.deb";
  const fs::path archive_ = dir_ / "out/brimhold-launcher-0.1.4-linux-x86_64.tar.gz";
  bool system_root_ = false;
};

TEST_F(LinuxPackageTest, InstallsStartsAndRemovesLeavingThePlayersFiles) {
  ASSERT_NO_FATAL_FAILURE(pack());
  const fs::path deb = deb_;
  ASSERT_TRUE(fs::is_regular_file(deb));
  ASSERT_TRUE(fs::is_regular_file(archive_));

  const auto install_start = std::chrono::steady_clock::now();
  const ProgramRun install = dpkg({"-i", deb.string()});
  const auto install_took = std::chrono::steady_clock::now() - install_start;
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  for (const char* file :
       {"usr/lib/brimhold-launcher/brimhold-launcher", "usr/lib/brimhold-launcher/tools/butler",
        "usr/share/applications/brimhold-launcher.desktop",
        "usr/share/icons/hicolor/256x256/apps/brimhold-launcher.png",
        "usr/share/doc/brimhold-launcher/copyright"}) {
    EXPECT_TRUE(fs::is_regular_file(installed(file))) << file;
  }
  const fs::path entry_point = installed("usr/bin/brimhold-launcher");
  ASSERT_TRUE(fs::is_symlink(entry_point));
  EXPECT_EQ(fs::canonical(entry_point),
            fs::canonical(installed("usr/lib/brimhold-launcher/brimhold-launcher")));
  if (fs::exists("/usr/bin/desktop-file-validate")) {
    const ProgramRun valid =
        run_tool("/usr/bin/desktop-file-validate",
                 {installed("usr/share/applications/brimhold-launcher.desktop").string()});
    EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
  }

  // The player's own files: preferences naming a game folder chosen outside every default, and
  // that folder with a game in it.
  const fs::path home = dir_ / "home";
  const fs::path game = dir_ / "games/Brimhold";
  write_file(game / "current/Brimhold.exe", "the player's game");
  const fs::path preferences = home / "config/Brimhold/BrimholdLauncher/config/preferences.json";
  write_file(preferences, "{\"install_directory\":\"" + game.string() + "\"}");

  // The installed launcher under Xvfb, from its entry point on PATH, with the XDG folders and
  // a proxy that leads nowhere (127.0.0.1, nothing listening), so that no request leaves the
  // machine.
  {
    ui::testing::VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << display.failure();
    ProgramOptions options;
    options.program = entry_point;
    options.env = {{"DISPLAY", display.name()},
                   {"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(free_local_port())},
                   {"NO_PROXY", ""}};
    RunningProgram launcher(options);
    const std::string window = ui::testing::find_launcher_window(display);
    ASSERT_FALSE(window.empty()) << "the installed launcher showed no window";
    EXPECT_TRUE(ui::testing::screenshot(display, window, dir_ / "installed.ppm"));
    ASSERT_TRUE(ui::testing::request_close(display, window));
    EXPECT_TRUE(launcher.wait().exit_code == 0);
  }
  const auto game_before = tree_of(game);
  const std::string preferences_before = read_file(preferences);

  const auto remove_start = std::chrono::steady_clock::now();
  const ProgramRun removed = dpkg({"-r", "brimhold-launcher"});
  const auto remove_took = std::chrono::steady_clock::now() - remove_start;
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists(installed("usr/lib/brimhold-launcher")));
  EXPECT_FALSE(fs::is_symlink(entry_point));
  EXPECT_FALSE(fs::exists(installed("usr/share/applications/brimhold-launcher.desktop")));
  EXPECT_EQ(tree_of(game), game_before);
  EXPECT_EQ(read_file(game / "current/Brimhold.exe"), "the player's game");
  EXPECT_EQ(read_file(preferences), preferences_before);

  using std::chrono::milliseconds;
  std::cout << "package " << fs::file_size(deb) << " bytes; dpkg -i "
            << std::chrono::duration_cast<milliseconds>(install_took).count() << " ms, dpkg -r "
            << std::chrono::duration_cast<milliseconds>(remove_took).count() << " ms\n";
}

// A launcher unpacked from the portable archive updates itself: it finds launcher 0.1.5 (whose
// archive is the packed one) on nginx, downloads and checks it, and on "Restart to update"
// unpacks it beside its folder, swaps the folders and starts the new launcher, whose window
// shows.
TEST_F(LinuxPackageTest, APortableLauncherSwapsInTheNewFolderAndStartsIt) {
  ASSERT_NO_FATAL_FAILURE(pack());
  const fs::path apps = dir_ / "apps";
  fs::create_directories(apps);
  ASSERT_EQ(run_tool("/bin/tar", {"-xzf", archive_.string(), "-C", apps.string()}).exit_code, 0);
  const fs::path folder = apps / "brimhold-launcher-0.1.4-linux-x86_64";
  const fs::path program = folder / "brimhold-launcher";
  const std::string shipped = read_file(program);
  // In the unpacked launcher's place, the same window reading the test's release settings (the
  // shipped one has its settings compiled in).
  fs::copy_file(built_program("tests/launcher_under_test"), program,
                fs::copy_options::overwrite_existing);

  const TestedPrograms programs = TestedPrograms::linux_build();
  ui::testing::ReleaseServer server(programs, dir_.path(), 1 << 20);
  write_file(dir_ / "setup.exe", "a setup");
  const ProgramRun published = run_program(
      built_program("bin/brimhold-publish"), dir_.path(),
      {"launcher-release", "--key", "keys/publisher.key", "--version", "0.1.5", "--sequence", "1",
       "--windows-setup", "setup.exe", "--linux-archive", archive_.string(), "--out", "content"});
  ASSERT_EQ(published.exit_code, 0) << published.out << published.err;

  ui::testing::VirtualDisplay display;
  ASSERT_TRUE(display.ready()) << display.failure();
  ProgramOptions options;
  options.program = program;
  options.args = {server.settings_file().string()};
  // The new launcher asks the compiled-in origin: a proxy that leads nowhere keeps it on this
  // machine, while the test's server on 127.0.0.1 is reached directly.
  options.env = {{"DISPLAY", display.name()},
                 {"HOME", (dir_ / "home").string()},
                 {"XDG_CONFIG_HOME", (dir_ / "home/config").string()},
                 {"XDG_DATA_HOME", (dir_ / "home/data").string()},
                 {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(free_local_port())},
                 {"NO_PROXY", "127.0.0.1"}};
  options.timeout = 300s;
  RunningProgram running(options);
  const std::string window = ui::testing::find_launcher_window(display);
  ASSERT_FALSE(window.empty()) << "the unpacked launcher showed no window";
  const auto ready =
      ui::testing::wait_for_launcher_update_ready(display, window, dir_ / "poll.ppm", 120s);
  ASSERT_TRUE(ready) << "no \"Launcher 0.1.5 is ready\" line in the footer";

  const ui::testing::Box button = ui::testing::launcher_update_button(*ready);
  const auto click_start = std::chrono::steady_clock::now();
  ASSERT_EQ(display
                .run("xdotool", {"mousemove", "--window", window, std::to_string(button.centre_x()),
                                 std::to_string(button.centre_y()), "click", "1"})
                .exit_code,
            0);
  const std::string new_window =
      ui::testing::wait_for_another_launcher_window(display, window, 120s);
  const auto took = std::chrono::steady_clock::now() - click_start;
  ASSERT_FALSE(new_window.empty()) << "no new launcher window after the restart";
  EXPECT_EQ(running.wait().exit_code, 0) << "the old launcher ended by itself";
  EXPECT_EQ(read_file(program), shipped) << "the archive's launcher took the folder's place";
  EXPECT_FALSE(fs::exists(apps / ".brimhold-launcher-0.1.4-linux-x86_64.update"));
  EXPECT_TRUE(ui::testing::request_close(display, new_window));
  std::cout << "restart click to the new launcher's window: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

}  // namespace
}  // namespace brimhold::testing
