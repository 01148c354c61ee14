// The Windows launcher updating itself under Wine, driven from Linux: a launcher installed by
// the setup of scripts/package-windows finds a newer launcher release on nginx, downloads and
// checks its setup, and on "Restart to update" runs it silently and ends; the setup waits for
// it, installs, and starts the new launcher, whose window shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "harness/tested_programs.hpp"
#include "window_harness.hpp"

namespace brimhold::ui::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brimhold::testing::ProgramOptions;
using brimhold::testing::ProgramRun;
using brimhold::testing::RunningProgram;
using brimhold::testing::TempDir;
using brimhold::testing::TestedPrograms;

// The footer at 1 pixel per point (Wine's default density): its top margin, the launcher update's
// line (17 points, then 8), its own row (11) and its bottom margin.
constexpr int FOOTER_HEIGHT = 12 + 17 + 8 + 11 + 12;
constexpr int MARGIN = 30;

int line_top(int height) {
  return height - FOOTER_HEIGHT + 12;
}

bool ready_line_shows(const Image& image) {
  int hits = 0;
  for (int y = line_top(image.height); y < line_top(image.height) + 17; ++y) {
    for (int x = MARGIN; x < image.width / 2; ++x) {
      hits += blend_of(image.at(x, y), BACKGROUND, SUCCESS, 0.7) ? 1 : 0;
    }
  }
  return hits >= 10;
}

// The ids of the visible "Brimhold Launcher" windows.
std::vector<std::string> launcher_windows(const VirtualDisplay& display) {
  const ProgramRun found =
      display.run("xdotool", {"search", "--onlyvisible", "--name", "^Brimhold Launcher$"});
  std::vector<std::string> ids;
  std::istringstream lines(found.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      ids.push_back(line);
    }
  }
  return ids;
}

std::string found_on_path(const std::string& program) {
  ProgramOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "command -v " + program};
  const ProgramRun found = brimhold::testing::run_program(options);
  return found.exit_code == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
}

class WindowsLauncherUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("BRIMHOLD_WINDOWS_BUILD_DIR") == nullptr) {
      GTEST_SKIP() << "BRIMHOLD_WINDOWS_BUILD_DIR names no Windows build";
    }
    if (found_on_path("makensis").empty()) {
      GTEST_SKIP() << "makensis is not installed (bash scripts/setup windows)";
    }
    display.emplace();
    ASSERT_TRUE(display->ready()) << display->failure();
    ::setenv("DISPLAY", display->name().c_str(), 1);
    ::setenv("WINEPREFIX", (work / "prefix").c_str(), 1);
    std::string why_not;
    programs = TestedPrograms::windows_build(why_not);
    if (!programs) {
      GTEST_SKIP() << why_not;
    }
  }
  void TearDown() override {
    if (programs) {
      programs->end_wine_server();
    }
  }

  ProgramRun wine(std::vector<std::string> args) const {
    ProgramOptions options = programs->wine_options(std::move(args));
    options.timeout = 120s;
    return programs->with_plain_lines(brimhold::testing::run_program(options));
  }
  fs::path installed() const {
    return programs->user_profile() / "AppData/Local/Programs/Brimhold Launcher";
  }

  TempDir work;
  std::optional<VirtualDisplay> display;
  std::optional<TestedPrograms> programs;
};

TEST_F(WindowsLauncherUpdateTest, RestartRunsTheCheckedSetupWhichStartsTheNewLauncher) {
  ReleaseServer server(*programs, work.path(), 1 << 20);
  ProgramOptions pack;
  pack.program = "/bin/bash";
  pack.args = {(fs::path(BRIMHOLD_SOURCE_DIR) / "scripts/package-windows").string(),
               std::getenv("BRIMHOLD_WINDOWS_BUILD_DIR"), "--out", (work / "out").string()};
  pack.timeout = 600s;
  const ProgramRun packed = brimhold::testing::run_program(pack);
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  const fs::path setup = work / "out/BrimholdLauncherSetup.exe";

  // Launcher 0.1.4 as the setup installs it; the program in its place is the same window reading
  // the test's release settings (the shipped one has its settings compiled in).
  ASSERT_EQ(wine({programs->native(setup), "/S"}).exit_code, 0);
  const fs::path program = installed() / "brimhold-launcher.exe";
  const std::string shipped = brimhold::testing::read_file(program);
  fs::copy_file(programs->file("tests/launcher_under_test"), program,
                fs::copy_options::overwrite_existing);

  // Launcher 0.1.5 published beside the game's feed, its setup the packed one.
  brimhold::testing::write_file(work / "launcher.tar.gz", "an archive");
  const ProgramRun published = brimhold::testing::run_program(
      brimhold::testing::built_program("bin/brimhold-publish"), work.path(),
      {"launcher-release", "--key", "keys/publisher.key", "--version", "0.1.5", "--sequence", "1",
       "--windows-setup", setup.string(), "--linux-archive", (work / "launcher.tar.gz").string(),
       "--out", "content"});
  ASSERT_EQ(published.exit_code, 0) << published.out << published.err;

  ProgramOptions options =
      programs->wine_options({programs->native(program), programs->native(server.settings_file())});
  options.timeout = 600s;
  RunningProgram running(options);
  const std::string window = find_launcher_window(*display);
  ASSERT_FALSE(window.empty()) << "the installed launcher showed no window";

  std::optional<Image> ready;
  for (int i = 0; i < 600 && !ready; ++i) {
    if (auto image = screenshot(*display, window, work / "poll.ppm");
        image && ready_line_shows(*image)) {
      ready = image;
    } else {
      std::this_thread::sleep_for(200ms);
    }
  }
  ASSERT_TRUE(ready) << "no \"Launcher 0.1.5 is ready\" line in the footer";
  (void)screenshot(*display, window, work / "windows-launcher-update.ppm");

  // "Restart to update", at the right end of the line.
  const auto click_start = std::chrono::steady_clock::now();
  const ProgramRun clicked = display->run(
      "xdotool", {"mousemove", "--window", window, std::to_string(ready->width - MARGIN - 20),
                  std::to_string(line_top(ready->height) + 8), "click", "1"});
  ASSERT_EQ(clicked.exit_code, 0) << clicked.err;

  // The old window goes, the setup runs, and a new launcher's window shows.
  std::optional<std::string> new_window;
  for (int i = 0; i < 1200 && !new_window; ++i) {
    for (const std::string& id : launcher_windows(*display)) {
      if (id != window) {
        new_window = id;
      }
    }
    if (!new_window) {
      std::this_thread::sleep_for(100ms);
    }
  }
  const auto took = std::chrono::steady_clock::now() - click_start;
  ASSERT_TRUE(new_window) << "no new launcher window after the restart";
  EXPECT_EQ(running.wait().exit_code, 0) << "the old launcher ended by itself";
  EXPECT_EQ(brimhold::testing::read_file(program), shipped)
      << "the setup put the launcher it carries in place";
  std::cout << "restart click to the new launcher's window: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  programs->kill_processes_naming(program);
}

}  // namespace
}  // namespace brimhold::ui::testing
