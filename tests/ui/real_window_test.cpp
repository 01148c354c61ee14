// The real launcher window under Xvfb, against nginx serving a release signed with a key made
// for the run: install and play the demo game with clicks, and look at the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "ui/window_harness.hpp"

namespace brimhold::ui {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class RealWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(XVFB_PROGRAM)) {
      GTEST_SKIP() << "Xvfb is not installed";
    }
  }

  Image shot(const std::string& name) {
    auto image = screenshot(*display, window, work / (name + ".ppm"));
    EXPECT_TRUE(image) << name;
    return image ? *image : Image{};
  }

  // Screenshots until an enabled primary button shows while `ready` holds, at most `limit`.
  std::optional<Box> wait_for_enabled_button(const std::function<bool()>& ready,
                                             std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) {
        if (auto image = screenshot(*display, window, work / "poll.ppm")) {
          if (auto box = find_primary_button(*image, 140)) {
            return box;
          }
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  // Clicks the middle of `box`, then moves the pointer to an empty spot so that no hover colour
  // stays on what the next screenshot looks at.
  void click(const Box& box) {
    const auto run =
        display->run("xdotool", {"mousemove", "--window", window, std::to_string(box.centre_x()),
                                 std::to_string(box.centre_y()), "click", "1", "mousemove",
                                 "--window", window, "450", "5"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  void resize(int width, int height) {
    ASSERT_EQ(display
                  ->run("xdotool", {"windowsize", "--sync", window, std::to_string(width),
                                    std::to_string(height)})
                  .exit_code,
              0);
    // The resize is input: the launcher draws the new size at once.
    std::this_thread::sleep_for(500ms);
  }

  // The band's bottom edge: a LINE-coloured row at `height` - 1 with the content's background
  // right under it.
  void expect_header_height(const Image& image, int height) {
    int line = 0;
    int samples = 0;
    for (int x = 0; x < image.width; x += 7, ++samples) {
      line += near(image.at(x, height - 1), LINE, 6) ? 1 : 0;
    }
    EXPECT_GE(line * 10, samples * 9) << "no line at row " << height - 1;
    EXPECT_TRUE(near(image.at(image.width - 5, height + 2), BACKGROUND)) << "under the band";
  }

  // Text of `colour` in the status region, between the information cells and the button. Text
  // is anti-aliased, so a pixel counts when it lies between the background and `colour`, at
  // least 78% of the way (muted text reaches 67%).
  bool status_shows(const Image& image, int header, const Box& button, Rgb colour) {
    int hits = 0;
    for (int y = header + 60; y < button.top; ++y) {
      for (int x = 30; x < image.width - 30; ++x) {
        hits += blend_of(image.at(x, y), BACKGROUND, colour, 0.78) ? 1 : 0;
      }
    }
    return hits >= 10;
  }

  brimhold::testing::TempDir work;
  std::optional<VirtualDisplay> display;
  std::string window;
};

TEST_F(RealWindowTest, InstallThenPlayTheDemoGame) {
  ReleaseServer server(work.path(), 2 << 20);
  display.emplace();
  ASSERT_TRUE(display->ready()) << "Xvfb did not start";
  const auto home = work / "home";
  RunningProgram launcher = start_launcher(*display, server.settings_file(), home);
  window = find_launcher_window(*display);
  if (window.empty()) {
    const auto run = launcher.stop(SIGTERM);
    FAIL() << "the launcher window did not show; its output:\n" << run.out << run.err;
  }

  // The check finds the release: "Install Brimhold" is offered, enabled.
  const auto game = game_folder(home);
  auto button =
      wait_for_enabled_button([&] { return std::filesystem::exists(game / "latest.json"); }, 30s);
  ASSERT_TRUE(button) << "no enabled primary button after the release check";

  // Both sizes: the header band, the accent button and the status line ("Ready to install").
  Image image = shot("normal");
  EXPECT_EQ(image.width, 900);
  EXPECT_EQ(image.height, 600);
  expect_header_height(image, 220);
  EXPECT_GE(button->right - button->left, 190);
  EXPECT_GE(button->bottom - button->top, 40);
  EXPECT_TRUE(status_shows(image, 220, *button, TEXT));
  resize(720, 480);
  image = shot("compact");
  EXPECT_EQ(image.width, 720);
  EXPECT_EQ(image.height, 480);
  expect_header_height(image, 145);
  const auto compact = find_primary_button(image, 145);
  ASSERT_TRUE(compact);
  EXPECT_LT(compact->top, button->top) << "the compact layout moves the row up";
  EXPECT_TRUE(status_shows(image, 145, *compact, TEXT));
  resize(900, 600);

  // Install: the button becomes "Play" once the game is in place and verified.
  click(*button);
  button = wait_for_enabled_button(
      [&] { return std::filesystem::exists(game / "current/Brimhold.exe"); }, 60s);
  ASSERT_TRUE(button) << "no enabled primary button after installing";
  image = shot("installed");
  EXPECT_TRUE(status_shows(image, 220, *button, SUCCESS)) << "\"Game files verified.\"";

  // Play: the demo game runs (it prints its version) and exits; the launcher is idle again.
  click(*button);
  EXPECT_TRUE(launcher.wait_for_output("Brimhold 1.0.0", 30s));
  button = wait_for_enabled_button([] { return true; }, 30s);
  ASSERT_TRUE(button) << "the launcher did not come back after the game exited";
  image = shot("after-game");
  EXPECT_TRUE(status_shows(image, 220, *button, SUCCESS)) << "\"Ready to play\"";
  launcher.stop(SIGTERM);
}

}  // namespace
}  // namespace brimhold::ui
