// The real launcher window under Xvfb, against nginx serving a release signed with a key made
// for the run: install and play the demo game with clicks, and look at the screen. The Windows
// launcher runs the same cases under Wine when BRIMHOLD_WINDOWS_BUILD_DIR names a Windows build.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "harness/nginx_server.hpp"
#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "ui/window_harness.hpp"

namespace brimhold::ui {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Whether `holds` turned true within `limit`, looked at every 50 ms.
template <typename Condition>
bool wait_until(Condition holds, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

constexpr const char* LOCK_HELD = "Brimhold or another launcher operation is already running";

// The launcher window of one kind of programs on a virtual display of its own. The Windows
// launcher runs in a Wine prefix of its own: its user's game folder and preferences are this
// test's alone, and its Wine draws on this test's display.
class WindowTest : public ::testing::Test {
 protected:
  void start(TestedPrograms::Kind kind) {
    if (!std::filesystem::exists(XVFB_PROGRAM)) {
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

  RunningProgram launch(const std::filesystem::path& settings,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
    return start_launcher(*programs, *display, settings, work / "home", {}, std::move(env));
  }

  std::filesystem::path game() const { return game_folder(*programs, work / "home"); }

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
          if (auto box = find_primary_button(*image, static_cast<int>(140 * scale), scale)) {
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
    const int margin = static_cast<int>(30 * scale);
    for (int y = header + static_cast<int>(60 * scale); y < button.top; ++y) {
      for (int x = margin; x < image.width - margin; ++x) {
        hits += blend_of(image.at(x, y), BACKGROUND, colour, 0.78) ? 1 : 0;
      }
    }
    return hits >= 10;
  }

  // The error the command-line front end's "verify" of the game folder ends with: the operation
  // lock's refusal while another operation (or the game) holds it.
  std::string verify_error() {
    const ProgramRun run =
        programs->run("bin/brimhold-cli", {"--dir", programs->native(game()), "verify"});
    return run.err;
  }

  brimhold::testing::TempDir work;
  std::optional<VirtualDisplay> display;
  std::optional<TestedPrograms> programs;
  std::string window;
  // Pixels per point of the screen under test.
  double scale = 1;
};

// The cases both launchers run.
class RealWindowTest : public WindowTest,
                       public ::testing::WithParamInterface<TestedPrograms::Kind> {
 protected:
  void SetUp() override { start(GetParam()); }
};

// The cases only the Linux launcher runs.
class LinuxWindowTest : public WindowTest {
 protected:
  void SetUp() override { start(TestedPrograms::Kind::Linux); }
};

TEST_P(RealWindowTest, InstallThenPlayTheDemoGame) {
  ReleaseServer server(*programs, work.path(), 2 << 20, GAME_RUNS_UNTIL_ENDED);
  RunningProgram launcher = launch(server.settings_file());
  window = find_launcher_window(*display);
  if (window.empty()) {
    const auto run = launcher.stop(SIGTERM);
    FAIL() << "the launcher window did not show; its output:\n" << run.out << run.err;
  }

  // The check finds the release: "Install Brimhold" is offered, enabled.
  const auto game = this->game();
  auto button =
      wait_for_enabled_button([&] { return std::filesystem::exists(game / "latest.json"); }, 60s);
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

  // Play: the demo game runs, and while it does the game folder's operations are refused.
  click(*button);
  EXPECT_TRUE(wait_until([&] { return verify_error().find(LOCK_HELD) != std::string::npos; }, 30s))
      << "no game holds the game folder";
  image = shot("playing");
  EXPECT_FALSE(find_primary_button(image, 140)) << "\"Play\" stays enabled while the game runs";

  // Once the game ends, the launcher is idle again and the folder free.
  programs->kill_processes_naming(game / "current/Brimhold.exe");
  button = wait_for_enabled_button([] { return true; }, 30s);
  ASSERT_TRUE(button) << "the launcher did not come back after the game ended";
  shot("after-game");
  EXPECT_EQ(verify_error().find(LOCK_HELD), std::string::npos);
  launcher.stop(SIGTERM);
}

TEST_P(RealWindowTest, TheScreenScalesCrisplyWithTheDisplaysDensity) {
  // 144 dpi, as a display set to 150 %: X programs read the X resources, Windows programs the
  // density Wine reports from the user's settings.
  if (programs->kind() == TestedPrograms::Kind::Linux) {
    ASSERT_TRUE(display->set_density(144, work.path()));
  } else {
    auto options = programs->wine_options({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v",
                                           "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"});
    ASSERT_EQ(brimhold::testing::run_program(options).exit_code, 0);
  }
  scale = 1.5;
  ReleaseServer server(*programs, work.path(), 1 << 20);
  RunningProgram launcher = launch(server.settings_file());
  window = find_launcher_window(*display);
  ASSERT_FALSE(window.empty()) << "the launcher window did not show";
  const auto game = this->game();
  auto button =
      wait_for_enabled_button([&] { return std::filesystem::exists(game / "latest.json"); }, 60s);
  ASSERT_TRUE(button) << "no enabled primary button at 150 %";

  // The whole screen at half as many pixels again, laid out as at 100 %.
  const Image image = shot("scaled");
  EXPECT_EQ(image.width, 1350);
  EXPECT_EQ(image.height, 900);
  expect_header_height(image, 330);
  EXPECT_GE(button->right - button->left, 285);
  EXPECT_GE(button->bottom - button->top, 60);
  EXPECT_TRUE(status_shows(image, 330, *button, TEXT));

  // The pointer is read at the same scale: a click on the button installs.
  click(*button);
  EXPECT_TRUE(wait_for_enabled_button(
      [&] { return std::filesystem::exists(game / "current/Brimhold.exe"); }, 60s))
      << "the click at 150 % did not install";
  launcher.stop(SIGTERM);
}

// Opened once by the test; requests that wait on it are held until then.
class Gate {
 public:
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The first byte a request's "Range: bytes=A-B" asks for; absent without a Range header.
std::optional<std::uint64_t> range_start(const brimhold::testing::ScriptedRequest& request) {
  const auto range = request.header("Range");
  if (!range || !range->starts_with("bytes=")) {
    return std::nullopt;
  }
  return std::stoull(range->substr(6));
}

// The largest partial download in the game folder's cache, in bytes.
std::uintmax_t largest_part_size(const std::filesystem::path& game) {
  std::uintmax_t largest = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(game, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".part") {
      largest = std::max(largest, it->file_size(error));
    }
  }
  return largest;
}

// Where the package's answer stops until the gate opens in the pause-and-exit test.
constexpr std::size_t HELD_AFTER = 1 << 20;

// When a reply is held: before it starts (0), or after that many bytes of its body.
using HoldRule = std::function<std::optional<std::size_t>(const brimhold::testing::ScriptedRequest&,
                                                          std::uint64_t file_size)>;

// The files under `content` as a static server serves them (byte ranges included); a reply
// that `hold` picks waits for `gate`, at its start or after some of its body. The server
// stops before the gate goes.
struct ContentServer {
  ContentServer(std::filesystem::path folder, HoldRule hold_rule)
      : content(std::move(folder)),
        hold(std::move(hold_rule)),
        server([this](const brimhold::testing::ScriptedRequest& request) {
          const auto file = content / request.target.substr(1, request.target.find('?') - 1);
          const bool found = std::filesystem::is_regular_file(file);
          const auto held = hold(request, found ? std::filesystem::file_size(file) : 0);
          if (held == std::size_t{0}) {
            gate.wait();
          }
          if (!found) {
            return brimhold::testing::ScriptedReply::with_body(404, "");
          }
          auto reply = brimhold::testing::range_reply(request, brimhold::testing::read_file(file));
          if (held && *held > 0 && *held < reply.body.size()) {
            reply.send_bytes = *held;
            reply.before_rest = [this] { gate.wait(); };
          }
          return reply;
        }) {}
  ~ContentServer() {
    gate.open();
    server.stop();
  }

  // Waits until a request that `matches` has arrived; the first such one.
  std::optional<brimhold::testing::ScriptedRequest> wait_for_request(
      const std::function<bool(const brimhold::testing::ScriptedRequest&)>& matches,
      std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& request : server.requests()) {
        if (matches(request)) {
          return request;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::filesystem::path content;
  HoldRule hold;
  Gate gate;
  brimhold::testing::ScriptedHttpsServer server;
};

// How a launcher process ended: by itself, with status 0 and no signal (so no core either).
void expect_clean_exit(RunningProgram& launcher) {
  const ProgramRun run = launcher.wait();
  EXPECT_FALSE(run.timed_out) << "the launcher did not end after its window closed";
  EXPECT_EQ(run.signal, 0) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST_F(LinuxWindowTest, ClosingDuringACheckEndsTheProcessCleanly) {
  // The feed's answer comes a byte per TLS record once the gate opens: the check is reading
  // and decrypting while the window closes and the launcher ends.
  Gate gate;
  brimhold::testing::ScriptedHttpsServer feed([&gate](const auto&) {
    gate.wait();
    auto reply = brimhold::testing::ScriptedReply::with_body(200, std::string(2'000'000, ' '));
    reply.record_bytes = 1;
    return reply;
  });
  const struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } open_at_end{gate};
  const auto settings = write_launcher_settings(*programs, work.path(), feed.base_url(),
                                                std::string(64, '1'), feed.ca_file());
  RunningProgram launcher = launch(settings);
  window = find_launcher_window(*display);
  ASSERT_FALSE(window.empty()) << "the launcher window did not show";
  for (int i = 0; i < 300 && feed.requests().empty(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(feed.requests().empty()) << "no check ran";

  gate.open();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(request_close(*display, window));
  expect_clean_exit(launcher);
}

// The first button in the region (`left`, `top`) to (`right`, `bottom`): buttons are outlined in
// LINE, and so are floating windows, which are wider than their buttons.
std::optional<Box> find_outlined_button(const Image& image, int left, int top, int right,
                                        int bottom) {
  std::optional<Box> box;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      int end = x;
      while (end < right && near(image.at(end, y), LINE, 3)) {
        ++end;
      }
      if (end - x >= 50 && end - x <= 200) {
        if (!box) {
          box = Box{x, y, end, y};
        } else if (x == box->left && y > box->top + 8) {
          box->bottom = y;
          return box;
        }
      }
      x = end;
    }
  }
  return std::nullopt;
}

// "Pause and exit", the first button of the exit prompt at the window's centre.
std::optional<Box> find_prompt_button(const Image& image) {
  return find_outlined_button(image, image.width / 2 - 200, image.height / 2 - 120,
                              image.width / 2 + 200, image.height / 2 + 120);
}

TEST_P(RealWindowTest, PauseAndExitDuringADownloadEndsCleanlyAndTheNextStartResumes) {
  // The package's answer stops after its first mebibyte until the gate opens: the download is
  // under way, with progress on screen, when the window is asked to close.
  const std::string key = publish_demo_release(*programs, work.path(), 3 << 20, GAME_ENDS_AT_ONCE);
  std::atomic<bool> holding = true;
  ContentServer content(work / "content", [&holding](const auto&, std::uint64_t size) {
    return holding.load() && size > 2 * HELD_AFTER ? std::optional<std::size_t>(HELD_AFTER)
                                                   : std::nullopt;
  });
  const auto settings = write_launcher_settings(*programs, work.path(), content.server.base_url(),
                                                key, content.server.ca_file());
  const auto game = this->game();
  std::string held_target;
  {
    RunningProgram launcher = launch(settings);
    window = find_launcher_window(*display);
    ASSERT_FALSE(window.empty()) << "the launcher window did not show";
    auto button =
        wait_for_enabled_button([&] { return std::filesystem::exists(game / "latest.json"); }, 30s);
    ASSERT_TRUE(button) << "no enabled primary button after the release check";
    click(*button);
    const auto package = content.wait_for_request(
        [&](const auto& request) {
          const auto file = content.content / request.target.substr(1);
          return std::filesystem::is_regular_file(file) &&
                 std::filesystem::file_size(file) > 2 * HELD_AFTER;
        },
        60s);
    ASSERT_TRUE(package) << "the package was never asked for";
    held_target = package->target;
    // Asked for is not yet received: the close comes once the first bytes are on disk.
    ASSERT_TRUE(wait_until([&] { return largest_part_size(game) > 0; }, 60s))
        << "no byte of the package reached the cache";

    // The close is turned into the exit prompt; "Pause and exit" is its first button.
    ASSERT_TRUE(request_close(*display, window));
    std::optional<Box> pause_and_exit;
    for (int i = 0; i < 100 && !pause_and_exit; ++i) {
      std::this_thread::sleep_for(100ms);
      if (auto image = screenshot(*display, window, work / "prompt.ppm")) {
        pause_and_exit = find_prompt_button(*image);
      }
    }
    ASSERT_TRUE(pause_and_exit) << "no exit prompt";
    click(*pause_and_exit);
    // The prompt goes as soon as the click is taken; then the held range may flow, and the
    // download stops at its next pause check.
    for (int i = 0; i < 100; ++i) {
      auto image = screenshot(*display, window, work / "prompt.ppm");
      if (!image || !find_prompt_button(*image)) {
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    content.gate.open();
    expect_clean_exit(launcher);
  }

  // The partial download is kept for the next run.
  const std::uintmax_t part_size = largest_part_size(game);
  ASSERT_GT(part_size, 0U) << "no partial download kept";

  // The next start checks again; its install asks for the rest only.
  holding = false;
  const std::size_t before = content.server.requests().size();
  RunningProgram launcher = launch(settings);
  window = find_launcher_window(*display);
  ASSERT_FALSE(window.empty());
  // The button is taken once this start's check has asked for the feed, so that the click lands
  // on the screen the check leaves, not on one drawn before it.
  const auto asked_since = [&](const std::string& target) {
    const auto requests = content.server.requests();
    return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                       [&](const auto& request) { return request.target.starts_with(target); });
  };
  auto button =
      wait_for_enabled_button([&] { return asked_since("/downloads/launcher-feed.json"); }, 60s);
  ASSERT_TRUE(button);
  click(*button);
  button = wait_for_enabled_button(
      [&] { return std::filesystem::exists(game / "current/Brimhold.exe"); }, 120s);
  shot("resumed");
  ASSERT_TRUE(button) << "the resumed install did not finish; the package was "
                      << (asked_since(held_target) ? "" : "not ") << "asked for again";
  const auto requests = content.server.requests();
  std::optional<std::uint64_t> first_range;
  for (std::size_t i = before; i < requests.size() && !first_range; ++i) {
    if (requests[i].target == held_target) {
      first_range = range_start(requests[i]);
    }
  }
  ASSERT_TRUE(first_range) << "the package was not asked for again";
  EXPECT_EQ(*first_range, part_size) << "the download started over";
  launcher.stop(SIGTERM);
}

TEST_F(LinuxWindowTest, AFolderChooserStillOpenGoesWithTheWindow) {
  // A stand-in "zenity" that stays open, with a child of its own, and says who they are.
  const auto stand_ins = work / "programs";
  std::filesystem::create_directories(stand_ins);
  brimhold::testing::write_file(
      stand_ins / "zenity", "#!/bin/sh\necho $$ > \"" + (work / "dialog.pid").string() +
                                "\"\nsleep 600 &\necho $! > \"" + (work / "child.pid").string() +
                                "\"\nwait\n");
  std::filesystem::permissions(stand_ins / "zenity", std::filesystem::perms::owner_all);
  // No release server: the check fails at once and the screen is idle.
  const auto settings = write_launcher_settings(
      *programs, work.path(),
      "https://127.0.0.1:" + std::to_string(brimhold::testing::free_local_port()),
      std::string(64, '1'), work / "no-ca.pem");
  const char* path = std::getenv("PATH");
  RunningProgram launcher = launch(
      settings, {{"PATH", stand_ins.string() + ":" + (path != nullptr ? path : "/usr/bin")}});
  window = find_launcher_window(*display);
  ASSERT_FALSE(window.empty()) << "the launcher window did not show";
  const auto button = wait_for_enabled_button([] { return true; }, 30s);
  ASSERT_TRUE(button) << "the launcher never became idle";

  // "Settings" is the right-most icon button of the row; "Choose folder" is the first button
  // of the settings window, which the toolkit places near the top left.
  click(Box{900 - 50, button->centre_y() - 10, 900 - 30, button->centre_y() + 10});
  std::optional<Box> choose;
  for (int i = 0; i < 100 && !choose; ++i) {
    std::this_thread::sleep_for(100ms);
    if (auto image = screenshot(*display, window, work / "settings.ppm")) {
      choose = find_outlined_button(*image, 40, 40, 600, button->top - 20);
    }
  }
  ASSERT_TRUE(choose) << "no settings window with \"Choose folder\"";
  click(*choose);
  for (int i = 0; i < 300 && !std::filesystem::exists(work / "child.pid"); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(std::filesystem::exists(work / "child.pid")) << "no folder chooser opened";
  const auto pid_in = [&](const char* name) {
    const std::string text = brimhold::testing::read_file(work / name);
    return text.substr(0, text.find('\n'));
  };

  // The close is not held up by the open chooser, and the chooser goes with the launcher.
  ASSERT_TRUE(request_close(*display, window));
  expect_clean_exit(launcher);
  EXPECT_TRUE(brimhold::testing::wait_for_process_end(pid_in("dialog.pid")));
  EXPECT_TRUE(brimhold::testing::wait_for_process_end(pid_in("child.pid")));
}

// A newer launcher on the server adds one line to the footer: "Launcher 0.1.5 is ready" with
// "Restart to update" at its right end, at both window sizes. (Not clicked here: the Linux
// launcher under test would swap the build's own folder.)
TEST_F(LinuxWindowTest, ANewerLauncherAddsOneFooterLineWithItsButton) {
  ReleaseServer server(*programs, work.path(), 1 << 20);
  brimhold::testing::write_file(work / "setup.exe", "a setup");
  brimhold::testing::write_file(work / "launcher.tar.gz", "an archive");
  const ProgramRun published = brimhold::testing::run_program(
      brimhold::testing::built_program("bin/brimhold-publish"), work.path(),
      {"launcher-release", "--key", "keys/publisher.key", "--version", "0.1.5", "--sequence", "1",
       "--windows-setup", "setup.exe", "--linux-archive", "launcher.tar.gz", "--out", "content"});
  ASSERT_EQ(published.exit_code, 0) << published.out << published.err;

  RunningProgram launcher = launch(server.settings_file());
  window = find_launcher_window(*display);
  ASSERT_FALSE(window.empty()) << "the launcher window did not show";
  ASSERT_TRUE(wait_for_launcher_update_ready(*display, window, work / "poll.ppm", 60s))
      << "no \"Launcher 0.1.5 is ready\" line in the footer";
  Image normal = shot("launcher-update-normal");
  EXPECT_TRUE(launcher_update_button_shows(normal));
  // The launcher's own file, checked, in its own folder.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(work / "home/data/Brimhold/BrimholdLauncher/launcher-update/"
                                              "brimhold-launcher-0.1.5-linux-x86_64.tar.gz"));

  resize(720, 480);
  Image small = shot("launcher-update-small");
  EXPECT_EQ(small.height, 480);
  EXPECT_TRUE(launcher_update_line_shows(small, SUCCESS));
  EXPECT_TRUE(launcher_update_button_shows(small));
  ASSERT_TRUE(request_close(*display, window));
  expect_clean_exit(launcher);
}

INSTANTIATE_TEST_SUITE_P(Programs, RealWindowTest,
                         ::testing::Values(TestedPrograms::Kind::Linux,
                                           TestedPrograms::Kind::Windows),
                         [](const auto& programs) {
                           return programs.param == TestedPrograms::Kind::Linux ? "Linux"
                                                                                : "Windows";
                         });

}  // namespace
}  // namespace brimhold::ui
