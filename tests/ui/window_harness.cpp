/*
 * Drives real launcher windows by running outside programs and reading pixels back. A test first
 * needs a ready VirtualDisplay and a ReleaseServer, whose settings file goes to start_launcher;
 * the window id found afterwards is what screenshot takes. The image functions then search the
 * captured pixels for known palette colours at fixed layout positions, so they depend on the
 * screen's margins and row heights. Failures while publishing throw, whereas a missing display,
 * window, capture or button comes back as an empty value for the test to judge.
 */
#include "ui/window_harness.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness/temp_dir.hpp"

namespace brimhold::ui::testing {

using namespace std::chrono_literals;
using brimhold::testing::built_program;
using brimhold::testing::ProgramOptions;

namespace {

ProgramOptions program_options(std::filesystem::path program, std::vector<std::string> arguments,
                               std::vector<std::pair<std::string, std::string>> env,
                               std::chrono::milliseconds timeout) {
  ProgramOptions options;
  options.program = std::move(program);
  options.args = std::move(arguments);
  options.env = std::move(env);
  options.timeout = timeout;
  return options;
}

// The program `name` as the shell would find it on PATH (the child runner takes paths).
std::filesystem::path on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    // Without a further colon, find gives npos, which min turns into the string's length. For
    // "/usr/bin:/bin" the entries end at 8 and 13, and start then becomes 14, past the length of
    // 13, which ends the loop. An empty entry yields the bare name, meaning the current directory.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  // Found nowhere: the bare name goes to the runner, so the failure shows up there.
  return name;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  // Xvfb chooses a free display number itself and writes it to standard output once it
  // accepts clients: tests that start displays at the same moment cannot pick the same one.
  auto options = program_options(
      XVFB_PROGRAM,
      // -noreset: the X resources stay when the last client goes (the server would reset).
      {"-displayfd", "1", "-screen", "0", "2000x1400x24", "-nolisten", "tcp", "-noreset"}, {},
      600s);
  options.hold_output = true;
  server_.emplace(options);
  // The newline marks the number as complete; reading earlier could take "1" from a display
  // numbered 12.
  if (!server_->wait_for_output("\n", 20s)) {
    // The error text comes from the stopped run, so stop() has to precede the reset, which in turn
    // makes ready() false.
    failure_ = "Xvfb did not start: " + server_->stop().err;
    server_.reset();
    return;
  }
  const std::string& number = server_->output();
  name_ = ":" + number.substr(0, number.find('\n'));
}

ProgramRun VirtualDisplay::run(const std::string& program,
                               std::vector<std::string> arguments) const {
  // The 30 seconds also bound clients that would wait indefinitely, such as the synchronous window
  // search in find_launcher_window.
  return brimhold::testing::run_program(
      program_options(on_path(program), std::move(arguments), {{"DISPLAY", name_}}, 30s));
}

bool VirtualDisplay::set_density(int dpi, const std::filesystem::path& scratch) const {
  const auto resources = scratch / "density.Xresources";
  brimhold::testing::write_file(resources, "Xft.dpi: " + std::to_string(dpi) + "\n");
  // With -merge the display's other resources stay. xrdb is gone once this returns, and the value
  // outlives it because the server was started with -noreset.
  return run("xrdb", {"-nocpp", "-merge", resources.string()}).exit_code == 0;
}

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
  brimhold::testing::write_file(path, text);
}

void expect_success(const ProgramRun& run, const std::string& what) {
  if (run.exit_code != 0) {
    throw std::runtime_error(what + " failed: " + run.err);
  }
}

}  // namespace

std::string publish_demo_release(const TestedPrograms& programs, const std::filesystem::path& work,
                                 std::uint64_t data_bytes, const char* exit_code) {
  const auto publish = built_program("bin/brimhold-publish");
  // The keys come first because the release step signs with keys/publisher.key. The relative paths
  // in both commands are resolved in `work`, where the public key is read back at the end.
  expect_success(brimhold::testing::run_program(publish, work, {"keygen", "--out", "keys"}),
                 "keygen");
  const auto game = work / "game-1.0.0";
  std::filesystem::create_directories(game / "data");
  std::filesystem::copy_file(programs.demo_game(), game / "Brimhold.exe");
  write_text(game / "version.txt", "1.0.0\n");
  // Rather than showing a window until it is closed, the game ends at once or runs until ended.
  write_text(game / "exit-code.txt", std::string(exit_code) + "\n");
  // Data that does not compress, so a download takes as long as its size says.
  {
    // The stream lives in its own block so that the file is flushed and closed before the
    // publisher reads the game folder.
    std::ofstream data(game / "data/world.dat", std::ios::binary);
    // A xorshift generator: the state must not start at zero, as it would then stay zero and the
    // data would compress. The fixed seed gives the same bytes on each run.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::vector<char> block(1 << 16);
    for (std::uint64_t left = data_bytes; left > 0;) {
      for (char& byte : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
      }
      // The last block is cut to what is left: 100,000 bytes are written as 65,536 and then
      // 34,464.
      const auto size = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
      data.write(block.data(), size);
      left -= static_cast<std::uint64_t>(size);
    }
  }
  expect_success(brimhold::testing::run_program(
                     publish, work,
                     {"release", "--key", "keys/publisher.key", "--version", "1.0.0", "--sequence",
                      "1", "--game-dir", game.string(), "--out", "content"}),
                 "release");
  std::string key = brimhold::testing::read_file(work / "keys/publisher.pub");
  // The key becomes one line of the settings file, so a line end left on it would push the CA
  // file's path down a line.
  key.erase(key.find_last_not_of("\r\n") + 1);
  return key;
}

std::filesystem::path write_launcher_settings(const TestedPrograms& programs,
                                              const std::filesystem::path& work,
                                              const std::string& base_url,
                                              const std::string& key_hex,
                                              const std::filesystem::path& ca_file) {
  const auto settings = work / "settings.txt";
  write_text(settings, base_url + "/downloads/launcher-feed.json\n" + key_hex + "\n" +
                           programs.native(ca_file) + "\n");
  return settings;
}

ReleaseServer::ReleaseServer(const TestedPrograms& programs, const std::filesystem::path& work,
                             std::uint64_t data_bytes, const char* exit_code) {
  // The order matters: the content folder has to exist before the server serves it, and the
  // settings need the base URL and CA file of a server already constructed. Holding the server in
  // an optional allows this late construction.
  const std::string key = publish_demo_release(programs, work, data_bytes, exit_code);
  server_.emplace(work / "content");
  settings_file_ =
      write_launcher_settings(programs, work, server_->base_url(), key, server_->ca_file());
}

RunningProgram start_launcher(const TestedPrograms& programs, const VirtualDisplay& display,
                              const std::filesystem::path& settings,
                              const std::filesystem::path& home,
                              const std::filesystem::path& frame_log,
                              std::vector<std::pair<std::string, std::string>> env) {
  std::vector<std::string> arguments = {programs.native(settings)};
  // Without a frame log the second argument is left out altogether rather than passed empty.
  if (!frame_log.empty()) {
    arguments.push_back(programs.native(frame_log));
  }
  ProgramOptions options = programs.options("tests/launcher_under_test", std::move(arguments));
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.env.emplace_back("DISPLAY", display.name());
  // game_folder builds its Linux path from the same `home`/data, so the two have to change
  // together.
  options.env.emplace_back("XDG_CONFIG_HOME", (home / "config").string());
  options.env.emplace_back("XDG_DATA_HOME", (home / "data").string());
  options.timeout = 600s;
  return RunningProgram(options);
}

std::filesystem::path game_folder(const TestedPrograms& programs,
                                  const std::filesystem::path& home) {
  const std::filesystem::path below = "Brimhold/Brimhold/data/game";
  if (programs.kind() == TestedPrograms::Kind::Linux) {
    return home / "data" / below;
  }
  return programs.user_profile() / "AppData/Local" / below;
}

std::string find_launcher_window(const VirtualDisplay& display) {
  // The anchors demand the exact title, and --sync waits for a visible window until the run's time
  // limit. If several match, the first id printed is taken.
  const auto found = display.run(
      "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Brimhold Launcher$"});
  if (found.exit_code != 0) {
    return {};
  }
  return found.out.substr(0, found.out.find('\n'));
}

bool near(Rgb a, Rgb b, int tolerance) {
  // Channels are compared one by one, not summed: with a tolerance of 4, a pixel may be off by 4
  // in all three and still match.
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

bool blend_of(Rgb pixel, Rgb over, Rgb colour, double least) {
  const int p[] = {pixel.r, pixel.g, pixel.b};
  const int o[] = {over.r, over.g, over.b};
  const int c[] = {colour.r, colour.g, colour.b};
  // The best-fitting blend factor over the three channels, then every channel within 6 of it.
  double along = 0;
  double length = 0;
  for (int i = 0; i < 3; ++i) {
    along += static_cast<double>((p[i] - o[i]) * (c[i] - o[i]));
    length += static_cast<double>((c[i] - o[i]) * (c[i] - o[i]));
  }
  // Projects the pixel onto the line from `over` to `colour`. From black towards (200, 100, 0),
  // the pixel (100, 50, 0) gives 25,000 / 50,000 = 0.5. Equal colours have no such line and count
  // as a blend of 0.
  const double t = length > 0 ? along / length : 0;
  // The upper bound lies slightly above 1 so that rounding does not reject a pixel of the full
  // colour.
  if (t < least || t > 1.05) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    // The projection alone ignores distance from the line: (100, 50, 20) in the same example also
    // gives 0.5, but its blue is 20 away and is rejected here.
    if (std::abs(static_cast<double>(p[i]) - (o[i] + t * (c[i] - o[i]))) > 6) {
      return false;
    }
  }
  return true;
}

std::optional<Image> screenshot(const VirtualDisplay& display, const std::string& window,
                                const std::filesystem::path& ppm) {
  if (display.run("import", {"-window", window, "-depth", "8", "ppm:" + ppm.string()}).exit_code !=
      0) {
    return std::nullopt;
  }
  // To look at what the test saw: BRIMHOLD_TEST_SCREENSHOTS=<folder> keeps a copy of each.
  if (const char* keep = std::getenv("BRIMHOLD_TEST_SCREENSHOTS"); keep != nullptr && *keep) {
    // Errors are swallowed so that a copy that cannot be kept does not fail the test. Copies go by
    // file name, so a later screenshot of the same name replaces the earlier one.
    std::error_code ignored;
    std::filesystem::create_directories(keep, ignored);
    std::filesystem::copy_file(ppm, std::filesystem::path(keep) / ppm.filename(),
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int max_value = 0;
  Image image;
  if (!(in >> magic >> image.width >> image.height >> max_value) || magic != "P6" ||
      max_value != 255 || image.width <= 0 || image.height <= 0) {
    return std::nullopt;
  }
  // Exactly one whitespace byte separates the header from the pixels. Left in place, it would
  // shift all channels by one; skipping whitespace freely could swallow pixel bytes that happen to
  // look like it.
  in.get();
  image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                   3);
  // A file shorter than its header promises counts as no screenshot.
  if (!in.read(reinterpret_cast<char*>(image.rgb.data()),
               static_cast<std::streamsize>(image.rgb.size()))) {
    return std::nullopt;
  }
  return image;
}

std::optional<Box> find_primary_button(const Image& image, int below, double scale) {
  // The button's left edge is 30 points in (its first column may blend with the border). Rows
  // through the icon and label are accent only up to the icon; rows above and below it are
  // accent all the way across.
  const int left = static_cast<int>(30 * scale);
  std::optional<Box> box;
  int widest = 0;
  for (int y = below; y < image.height; ++y) {
    int run = 0;
    for (int x = left + 1; x < image.width && near(image.at(x, y), ACCENT); ++x) {
      ++run;
    }
    // At scale 1, 20 accent pixels are enough for a row to belong to the button, which keeps the
    // rows interrupted by the icon. The widest row decides the width.
    if (run >= 20 * scale) {
      if (!box) {
        box = Box{left, y, left + 1, y};
      }
      box->bottom = y;
      widest = std::max(widest, run);
      // The right edge is exclusive and the bottom row inclusive: at scale 1, a run of 200
      // starting at column 31 gives 231.
      box->right = left + 1 + widest;
    } else if (box) {
      // The first row without accent ends the search, so a block too small to be the button gives
      // no result even if a larger one follows.
      break;
    }
  }
  if (!box || widest < 150 * scale || box->bottom - box->top < 30 * scale) {
    return std::nullopt;
  }
  return box;
}

namespace {

// The footer: its top margin, the launcher update's line (17 points, then 8), its own row (11)
// and its bottom margin; the screen's side margins.
constexpr int FOOTER_HEIGHT = 12 + 17 + 8 + 11 + 12;
constexpr int UPDATE_LINE_HEIGHT = 17;
constexpr int SIDE_MARGIN = 30;

int update_line_top(const Image& image) {
  // Measured from the bottom edge, so the window may have any height: at 700 pixels, 700 - 60 + 12
  // puts the line at 652.
  return image.height - FOOTER_HEIGHT + 12;
}

}  // namespace

bool launcher_update_line_shows(const Image& image, Rgb colour) {
  int hits = 0;
  const int top = update_line_top(image);
  for (int y = top; y < top + UPDATE_LINE_HEIGHT; ++y) {
    // Stopping at half the width keeps the button at the right end out of the count.
    for (int x = SIDE_MARGIN; x < image.width / 2; ++x) {
      hits += blend_of(image.at(x, y), BACKGROUND, colour, 0.7) ? 1 : 0;
    }
  }
  return hits >= 10;
}

bool launcher_update_button_shows(const Image& image) {
  // Its SURFACE fill just inside its top border, above its label.
  const int y = update_line_top(image) + 2;
  int filled = 0;
  // In a window 1000 pixels wide this covers columns 910 to 965, of which 20 have to carry the
  // fill.
  for (int x = image.width - SIDE_MARGIN - 60; x < image.width - SIDE_MARGIN - 4; ++x) {
    filled += near(image.at(x, y), SURFACE, 6) ? 1 : 0;
  }
  return filled >= 20;
}

Box launcher_update_button(const Image& image) {
  const int top = update_line_top(image);
  // The box is 40 pixels wide and ends at the side margin. In a 1000 × 700 window its centre, the
  // point to click, is (950, 660).
  return Box{image.width - SIDE_MARGIN - 40, top, image.width - SIDE_MARGIN,
             top + UPDATE_LINE_HEIGHT};
}

std::optional<Image> wait_for_launcher_update_ready(const VirtualDisplay& display,
                                                    const std::string& window,
                                                    const std::filesystem::path& ppm,
                                                    std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto image = screenshot(display, window, ppm);
    // A failed capture counts as not ready yet and is tried again. The limit is checked only
    // between attempts, so one begun just in time may end after it.
    if (image && launcher_update_line_shows(*image, SUCCESS)) {
      return image;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

std::string wait_for_another_launcher_window(const VirtualDisplay& display,
                                             const std::string& old_window,
                                             std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto found =
        display.run("xdotool", {"search", "--onlyvisible", "--name", "^Brimhold Launcher$"});
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line != old_window) {
        return line;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace brimhold::ui::testing
