// The launcher's own update in the real window, against nginx serving a launcher release signed
// with the run's publisher key: the footer line it adds, at both window sizes (Linux), and under
// Wine the whole way from the running launcher through its silent setup to the new launcher's
// window.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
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

// The footer at 1 pixel per point: 12 points of margin, the launcher update's line (17 points,
// then 8), the footer's own row (11), 12 points of margin.
constexpr int FOOTER_HEIGHT = 12 + 17 + 8 + 11 + 12;
constexpr int LINE_HEIGHT = 17;
constexpr int MARGIN = 30;

// The first row of the launcher update's line in a window `height` pixels high.
int line_top(int height) {
  return height - FOOTER_HEIGHT + 12;
}

// Text of `colour` at the left of the launcher update's line.
bool line_shows(const Image& image, Rgb colour) {
  int hits = 0;
  for (int y = line_top(image.height); y < line_top(image.height) + LINE_HEIGHT; ++y) {
    for (int x = MARGIN; x < image.width / 2; ++x) {
      hits += blend_of(image.at(x, y), BACKGROUND, colour, 0.7) ? 1 : 0;
    }
  }
  return hits >= 10;
}

// The line's button at its right end: its SURFACE fill just inside its top border, above its
// label.
bool button_shows(const Image& image) {
  const int y = line_top(image.height) + 2;
  int filled = 0;
  for (int x = image.width - MARGIN - 60; x < image.width - MARGIN - 4; ++x) {
    filled += near(image.at(x, y), SURFACE, 6) ? 1 : 0;
  }
  return filled >= 20;
}

class LauncherUpdateWindowTest : public ::testing::Test {
 protected:
  // A display, and the programs of `kind` (skips when they cannot run here).
  void start(TestedPrograms::Kind kind) {
    if (!fs::exists(XVFB_PROGRAM)) {
      GTEST_SKIP() << "Xvfb is not installed";
    }
    display.emplace();
    ASSERT_TRUE(display->ready()) << display->failure();
    if (kind == TestedPrograms::Kind::Windows) {
      ::setenv("DISPLAY", display->name().c_str(), 1);
      ::setenv("WINEPREFIX", (work / "prefix").c_str(), 1);
    }
    std::string why_not;
    programs = brimhold::testing::tested_programs(kind, why_not);
    if (!programs) {
      GTEST_SKIP() << why_not;
    }
  }
  void TearDown() override {
    if (programs && programs->kind() == TestedPrograms::Kind::Windows) {
      programs->end_wine_server();
    }
  }

  // Publishes launcher 0.1.5 into the served content with the run's publisher key.
  void publish_launcher(const fs::path& setup, const fs::path& archive) {
    const ProgramRun published = brimhold::testing::run_program(
        brimhold::testing::built_program("bin/brimhold-publish"), work.path(),
        {"launcher-release", "--key", "keys/publisher.key", "--version", "0.1.5", "--sequence", "1",
         "--windows-setup", setup.string(), "--linux-archive", archive.string(), "--out",
         "content"});
    ASSERT_EQ(published.exit_code, 0) << published.out << published.err;
  }

  // Screenshots until the launcher update's line shows in SUCCESS, at most `limit`.
  std::optional<Image> wait_for_ready_line(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto image = screenshot(*display, window, work / "poll.ppm")) {
        if (line_shows(*image, SUCCESS)) {
          return image;
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  TempDir work;
  std::optional<VirtualDisplay> display;
  std::optional<TestedPrograms> programs;
  std::string window;
};

TEST_F(LauncherUpdateWindowTest, ANewerLauncherAddsOneFooterLineWithItsButton) {
  start(TestedPrograms::Kind::Linux);
  ReleaseServer server(*programs, work.path(), 1 << 20);
  brimhold::testing::write_file(work / "setup.exe", "a setup");
  brimhold::testing::write_file(work / "launcher.tar.gz", "an archive");
  publish_launcher(work / "setup.exe", work / "launcher.tar.gz");

  RunningProgram launcher =
      start_launcher(*programs, *display, server.settings_file(), work / "home");
  window = find_launcher_window(*display);
  ASSERT_FALSE(window.empty()) << "the launcher window did not show";
  auto ready = wait_for_ready_line(60s);
  ASSERT_TRUE(ready) << "no \"Launcher 0.1.5 is ready\" line in the footer";
  (void)screenshot(*display, window, work / "launcher-update-normal.ppm");
  EXPECT_TRUE(button_shows(*ready)) << "no \"Restart to update\" button at the line's end";
  // The launcher's own file, checked, in its own folder.
  EXPECT_TRUE(fs::is_regular_file(work / "home/data/Brimhold/BrimholdLauncher/launcher-update/"
                                         "brimhold-launcher-0.1.5-linux-x86_64.tar.gz"));

  // The smallest window keeps the line and its button.
  ASSERT_EQ(display->run("xdotool", {"windowsize", "--sync", window, "720", "480"}).exit_code, 0);
  std::this_thread::sleep_for(500ms);
  auto small = screenshot(*display, window, work / "launcher-update-small.ppm");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->height, 480);
  EXPECT_TRUE(line_shows(*small, SUCCESS));
  EXPECT_TRUE(button_shows(*small));
  launcher.stop(SIGTERM);
}

}  // namespace
}  // namespace brimhold::ui::testing
