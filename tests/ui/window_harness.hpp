#pragma once

// What the real-window test and the window benchmark share: a virtual X display, a signed
// demo-game release served by nginx with the test CA, the launcher built for tests, and
// screenshots read back as pixels.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/nginx_server.hpp"
#include "harness/program_runner.hpp"
#include "harness/tested_programs.hpp"
#include "ui/palette.hpp"

namespace brimhold::ui::testing {

using brimhold::testing::NginxServer;
using brimhold::testing::ProgramRun;
using brimhold::testing::RunningProgram;
using brimhold::testing::TestedPrograms;

inline constexpr const char* XVFB_PROGRAM = "/usr/bin/Xvfb";

// An X server of our own (Xvfb, 2000 × 1400, room for the window at twice its size) on a display
// number nobody uses; stopped with the object. When it could not start, failure() says why.
class VirtualDisplay {
 public:
  VirtualDisplay();
  bool ready() const { return server_.has_value(); }
  const std::string& failure() const { return failure_; }
  // ":N".
  const std::string& name() const { return name_; }
  // Runs an X client (xdotool, import) on this display to its end.
  ProgramRun run(const std::string& program, std::vector<std::string> arguments) const;
  // Gives the display a density of `dpi` in its X resources (Xft.dpi), as a desktop set to a
  // larger scale does: X programs started after it read it. False when xrdb failed.
  bool set_density(int dpi, const std::filesystem::path& scratch) const;

 private:
  std::string name_;
  std::string failure_;
  std::optional<RunningProgram> server_;
};

// The demo game's exit-code.txt: "0" ends it at once when played, "run" keeps it running until it
// is ended from outside.
inline constexpr const char* GAME_ENDS_AT_ONCE = "0";
inline constexpr const char* GAME_RUNS_UNTIL_ENDED = "run";

// A publisher key made for this run and version 1.0.0 of `programs`' demo game (the game
// program, its version.txt, its exit-code.txt and `data_bytes` of data that does not compress)
// published with it into `work`/content. Returns the public key in hexadecimal.
std::string publish_demo_release(const TestedPrograms& programs, const std::filesystem::path& work,
                                 std::uint64_t data_bytes, const char* exit_code);
// Writes `work`/settings.txt, the settings file the launcher under test reads (feed URL,
// publisher key, CA file as `programs` write paths), for a server at `base_url`, and returns its
// path.
std::filesystem::path write_launcher_settings(const TestedPrograms& programs,
                                              const std::filesystem::path& work,
                                              const std::string& base_url,
                                              const std::string& key_hex,
                                              const std::filesystem::path& ca_file);

// The demo release published as above and nginx serving the content.
class ReleaseServer {
 public:
  ReleaseServer(const TestedPrograms& programs, const std::filesystem::path& work,
                std::uint64_t data_bytes, const char* exit_code = GAME_ENDS_AT_ONCE);
  // The settings file the launcher under test reads: feed URL, publisher key, CA file.
  const std::filesystem::path& settings_file() const { return settings_file_; }

 private:
  std::optional<NginxServer> server_;
  std::filesystem::path settings_file_;
};

// `programs`' launcher under test on `display`, with its preferences and game folder under
// `home` (Linux), or in the Wine prefix's user profile (Windows). A non-empty `frame_log` makes it
// write one line per frame there; `env` is set on top of the launcher's environment.
RunningProgram start_launcher(const TestedPrograms& programs, const VirtualDisplay& display,
                              const std::filesystem::path& settings,
                              const std::filesystem::path& home,
                              const std::filesystem::path& frame_log = {},
                              std::vector<std::pair<std::string, std::string>> env = {});
// The default game folder of a launcher started with start_launcher(programs, …, home).
std::filesystem::path game_folder(const TestedPrograms& programs,
                                  const std::filesystem::path& home);

// The launcher's window id (waits until it is visible); empty when it never shows.
std::string find_launcher_window(const VirtualDisplay& display);
// Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW); false
// when the request could not be sent.
bool request_close(const VirtualDisplay& display, const std::string& window);

// An RGB screenshot.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};
bool near(Rgb a, Rgb b, int tolerance = 4);
// Whether `pixel` is `over` blended towards `colour` by at least `least` (0 to 1), as an
// anti-aliased glyph of that colour draws it.
bool blend_of(Rgb pixel, Rgb over, Rgb colour, double least);
// The window's content now; absent when it cannot be captured.
std::optional<Image> screenshot(const VirtualDisplay& display, const std::string& window,
                                const std::filesystem::path& ppm);

struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};
// The enabled (fully accent-coloured) primary button below the row `below`, if one shows, on a
// screen drawn at `scale` pixels per point.
std::optional<Box> find_primary_button(const Image& image, int below, double scale = 1);

// The launcher update's footer line on a screen at 1 pixel per point (Linux's and Wine's default
// density), in a window `image.height` pixels high: whether text of `colour` shows at its left,
// whether its button shows at its right end, and where that button is.
bool launcher_update_line_shows(const Image& image, Rgb colour);
bool launcher_update_button_shows(const Image& image);
Box launcher_update_button(const Image& image);
// Screenshots `window` until the launcher update's line shows "ready" (in SUCCESS), at most
// `limit`; the last screenshot then, absent otherwise.
std::optional<Image> wait_for_launcher_update_ready(const VirtualDisplay& display,
                                                    const std::string& window,
                                                    const std::filesystem::path& ppm,
                                                    std::chrono::milliseconds limit);
// Waits until a visible launcher window other than `old_window` shows, at most `limit`; its id,
// or empty.
std::string wait_for_another_launcher_window(const VirtualDisplay& display,
                                             const std::string& old_window,
                                             std::chrono::milliseconds limit);

}  // namespace brimhold::ui::testing
