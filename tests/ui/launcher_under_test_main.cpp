// The launcher window with release settings read from a file, for the real-window test and the
// window benchmark only.
//
// The shipped brimhold-launcher reads no options: its feed, publisher key and CA are compiled
// in. A test cannot know them when the build is made (the test server's port, CA and key are
// made when the test runs), and building a second launcher per run would cost minutes. This
// program is the same window, state and engine code with a main that takes the settings from
// the file named by its first argument: three lines, the feed URL, the publisher key in
// hexadecimal and the CA file. A second argument names a file to log each frame to:
// "first-frame <ms since the process started>", then "<microseconds> <phase> <stage>".
// It is built into the test folder and never installed.

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "context/launcher_settings.hpp"
#include "platform/known_folders.hpp"
#include "ui/install_wiring.hpp"
#include "ui/launcher_window.hpp"
#include "ui/process_start.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    return 2;
  }
  std::ifstream file(argv[1]);
  brimhold::LauncherSettings settings = brimhold::compiled_in_settings();
  if (!std::getline(file, settings.release_feed_url) ||
      !std::getline(file, settings.publisher_key_hex) || !std::getline(file, settings.ca_bundle)) {
    return 2;
  }
  // The update engine is the one built beside the real launcher, in the build's bin folder.
  const auto executable = brimhold::platform::current_executable_path();
  if (!executable) {
    return 2;
  }
  brimhold::ui::WindowSetup setup = brimhold::ui::launcher_window_setup(
      settings, executable->parent_path().parent_path() / "bin" / BRIMHOLD_LAUNCHER_FILE_NAME);
  // Its own updates replace this program, wherever it was put.
  brimhold::ui::set_launcher_updates(setup, settings, *executable);
  if (argc == 3) {
    auto log = std::shared_ptr<std::FILE>(std::fopen(argv[2], "w"), [](std::FILE* f) {
      if (f != nullptr) {
        std::fclose(f);
      }
    });
    if (!log) {
      return 2;
    }
    setup.frame_done = [log, first = true](std::chrono::microseconds took,
                                           const brimhold::ui::LauncherApp& app) mutable {
      if (first) {
        std::fprintf(log.get(), "first-frame %lld\n",
                     brimhold::ui::testing::milliseconds_since_process_start());
        first = false;
      }
      const int stage = app.progress() ? static_cast<int>(app.progress()->stage) : -1;
      std::fprintf(log.get(), "%lld %d %d\n", static_cast<long long>(took.count()),
                   static_cast<int>(app.phase()), stage);
      std::fflush(log.get());
    };
  }
  return brimhold::ui::run_launcher_window(std::move(setup));
}
