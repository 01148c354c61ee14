// The real launcher window under Xvfb: a release server (nginx with the test CA), a release
// signed with a key made here, the window driven with xdotool and looked at through
// screenshots.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/nginx_server.hpp"
#include "support/program_runner.hpp"
#include "support/temp_dir.hpp"
#include "ui/palette.hpp"

namespace brimhold::ui {
namespace {

using namespace std::chrono_literals;
using testing::built_program;
using testing::NginxServer;
using testing::ProgramOptions;
using testing::RunningProgram;
using testing::TempDir;

constexpr const char* XVFB = "/usr/bin/Xvfb";

// An RGB screenshot.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

bool near(Rgb a, Rgb b, int tolerance = 4) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// Reads a binary PPM (P6, maximum value 255) as ImageMagick writes it.
std::optional<Image> read_ppm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max_value = 0;
  Image image;
  if (!(in >> magic >> image.width >> image.height >> max_value) || magic != "P6" ||
      max_value != 255) {
    return std::nullopt;
  }
  in.get();
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  if (!in.read(reinterpret_cast<char*>(image.rgb.data()),
               static_cast<std::streamsize>(image.rgb.size()))) {
    return std::nullopt;
  }
  return image;
}

// Where the accent-coloured primary button is: its box, found by scanning the left part of
// the window under the header.
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};

std::optional<Box> find_primary_button(const Image& image, int below) {
  // A fully coloured button (an enabled one) has rows of accent pixels from x = 31 onwards.
  std::optional<Box> box;
  for (int y = below; y < image.height; ++y) {
    int run = 0;
    int x = 30;
    while (x < image.width && near(image.at(x, y), ACCENT)) {
      ++run;
      ++x;
    }
    if (run < 150) {
      run = 0;
      x = 31;
      while (x < image.width && near(image.at(x, y), ACCENT)) {
        ++run;
        ++x;
      }
    }
    if (run >= 150) {
      if (!box) {
        box = Box{30, y, 30 + run, y};
      }
      box->bottom = y;
    } else if (box) {
      break;
    }
  }
  if (box && box->bottom - box->top < 30) {
    return std::nullopt;
  }
  return box;
}

// An X server of our own on a display number nobody uses.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    for (int number = 90 + ::getpid() % 50; number < 200; ++number) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        continue;
      }
      name_ = ":" + std::to_string(number);
      server_.emplace(
          ProgramOptions{.program = XVFB,
                         .args = {name_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                         .timeout = 300s});
      const auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (server_->wait_for_file(socket, 10s)) {
        return;
      }
      server_.reset();
    }
  }
  bool ready() const { return server_.has_value(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::optional<RunningProgram> server_;
};

class RealWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(XVFB)) {
      GTEST_SKIP() << "Xvfb is not installed";
    }
  }

  testing::ProgramRun x_tool(const std::string& program, std::vector<std::string> args) {
    return testing::run_program(ProgramOptions{.program = program,
                                               .args = std::move(args),
                                               .env = {{"DISPLAY", display->name()}},
                                               .timeout = 30s});
  }

  Image screenshot(const std::string& name) {
    const auto ppm = work / (name + ".ppm");
    const auto run = x_tool("import", {"-window", window, "ppm:" + ppm.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto image = read_ppm(ppm);
    EXPECT_TRUE(image) << name;
    return image ? *image : Image{};
  }

  // Takes screenshots until an enabled primary button shows (and `also` holds), at most `limit`.
  std::optional<Box> wait_for_enabled_button(const std::function<bool()>& also,
                                             std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (also()) {
        const Image image = screenshot("poll");
        if (auto box = find_primary_button(image, 150)) {
          return box;
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  void click(const Box& box) {
    const auto run =
        x_tool("xdotool", {"mousemove", "--window", window, std::to_string(box.centre_x()),
                           std::to_string(box.centre_y()), "click", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  void resize(int width, int height) {
    ASSERT_EQ(x_tool("xdotool", {"windowsize", "--sync", window, std::to_string(width),
                                 std::to_string(height)})
                  .exit_code,
              0);
    std::this_thread::sleep_for(500ms);
  }

  // The band's bottom line in LINE colour at `height` - 1, with the content's background below.
  void expect_header_height(const Image& image, int height) {
    int line_pixels = 0;
    for (int x = 0; x < image.width; x += 7) {
      line_pixels += near(image.at(x, height - 1), LINE, 6) ? 1 : 0;
    }
    EXPECT_GT(line_pixels, image.width / 7 * 9 / 10) << "header line at " << height - 1;
    EXPECT_TRUE(near(image.at(image.width - 5, height + 2), BACKGROUND)) << "content below";
  }

  // Some pixel of `colour` between the header and the button: the status region's text.
  bool status_shows(const Image& image, int header, const Box& button, Rgb colour) {
    for (int y = header + 40; y < button.top; ++y) {
      for (int x = 30; x < image.width - 30; ++x) {
        if (near(image.at(x, y), colour, 2)) {
          return true;
        }
      }
    }
    return false;
  }

  TempDir work;
  std::optional<VirtualDisplay> display;
  std::string window;
};

TEST_F(RealWindowTest, InstallThenPlayTheDemoGame) {
  // A publisher key, a release of the demo game, and nginx serving it.
  const auto publish = built_program("bin/brimhold-publish");
  ASSERT_EQ(testing::run_program(publish, work.path(), {"keygen", "--out", "keys"}).exit_code, 0);
  const auto game = work / "game-1.0.0";
  std::filesystem::create_directories(game);
  std::filesystem::copy_file(built_program("bin/demo_game/Brimhold.exe"), game / "Brimhold.exe");
  testing::write_file(game / "version.txt", "1.0.0\n");
  testing::write_file(game / "data/world.dat", std::string(3 << 20, 'w'));
  const auto released =
      testing::run_program(publish, work.path(),
                           {"release", "--key", "keys/publisher.key", "--version", "1.0.0",
                            "--sequence", "1", "--game-dir", game.string(), "--out", "content"});
  ASSERT_EQ(released.exit_code, 0) << released.err;
  NginxServer server(work / "content");
  std::string key = testing::read_file(work / "keys/publisher.pub");
  key.erase(key.find_last_not_of("\n") + 1);
  testing::write_file(work / "settings.txt", server.base_url() + "/downloads/launcher-feed.json\n" +
                                                 key + "\n" + server.ca_file().string() + "\n");

  display.emplace();
  ASSERT_TRUE(display->ready()) << "Xvfb did not start";
  RunningProgram launcher(ProgramOptions{.program = BRIMHOLD_LAUNCHER_UNDER_TEST,
                                         .args = {(work / "settings.txt").string()},
                                         .env = {{"DISPLAY", display->name()},
                                                 {"XDG_CONFIG_HOME", (work / "config").string()},
                                                 {"XDG_DATA_HOME", (work / "data").string()}},
                                         .timeout = 120s});
  const auto found =
      x_tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Brimhold Launcher$"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  window = found.out.substr(0, found.out.find('\n'));

  // The check finds the release: "Install Brimhold" is offered, enabled.
  const auto game_folder = work / "data/Brimhold/Brimhold/data/game";
  auto button = wait_for_enabled_button(
      [&] { return std::filesystem::exists(game_folder / "latest.json"); }, 30s);
  ASSERT_TRUE(button) << "no enabled primary button after the release check";

  // Both sizes: header band, accent button, status region ("Ready to install" in TEXT).
  Image image = screenshot("normal");
  EXPECT_EQ(image.width, 900);
  EXPECT_EQ(image.height, 600);
  expect_header_height(image, 220);
  ASSERT_TRUE(find_primary_button(image, 220));
  EXPECT_GE(button->right - button->left, 190);
  EXPECT_TRUE(status_shows(image, 220, *button, TEXT));
  resize(720, 480);
  image = screenshot("compact");
  EXPECT_EQ(image.width, 720);
  EXPECT_EQ(image.height, 480);
  expect_header_height(image, 145);
  const auto compact_button = find_primary_button(image, 145);
  ASSERT_TRUE(compact_button);
  EXPECT_LT(compact_button->bottom, 480 - 30) << "the button row fits above the footer";
  EXPECT_TRUE(status_shows(image, 145, *compact_button, TEXT));
  resize(900, 600);

  // Install: the button turns into "Play" once the game is in place.
  click(*button);
  button = wait_for_enabled_button(
      [&] { return std::filesystem::exists(game_folder / "current/Brimhold.exe"); }, 60s);
  ASSERT_TRUE(button) << "no enabled primary button after installing";
  image = screenshot("installed");
  EXPECT_TRUE(status_shows(image, 220, *button, SUCCESS)) << "\"Game files verified.\"";

  // Play: the demo game runs (it prints its version) and exits; the button comes back.
  click(*button);
  EXPECT_TRUE(launcher.wait_for_output("Brimhold 1.0.0", 30s));
  button = wait_for_enabled_button([] { return true; }, 30s);
  EXPECT_TRUE(button) << "the launcher did not return to idle after the game exited";
  image = screenshot("after-game");
  EXPECT_TRUE(status_shows(image, 220, *button, SUCCESS)) << "\"Ready to play\"";
  launcher.stop(SIGTERM);
}

}  // namespace
}  // namespace brimhold::ui
