// The launcher window with release settings read from a file, for the real-window test only.
//
// The shipped brimhold-launcher reads no options: its feed, publisher key and CA are compiled
// in. A test cannot know them when the build is made (the test server's port, CA and key are
// made when the test runs), and building a second launcher per test run would cost minutes.
// This program is the same window, state and engine code, linked with a main that takes the
// settings from the file named by its only argument: three lines, the feed URL, the publisher
// key in hexadecimal and the CA file. It is built into the test folder and never installed.

#include <fstream>
#include <string>

#include "session/launcher_settings.hpp"
#include "ui/installation_engine.hpp"
#include "ui/launcher_window.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  std::ifstream file(argv[1]);
  brimhold::LauncherSettings settings = brimhold::compiled_in_settings();
  if (!std::getline(file, settings.release_feed_url) ||
      !std::getline(file, settings.publisher_key_hex) || !std::getline(file, settings.ca_bundle)) {
    return 2;
  }
  // The update engine is the one built beside the real launcher.
  return brimhold::ui::run_launcher_window(
      brimhold::ui::launcher_window_setup(settings, BRIMHOLD_LAUNCHER_PROGRAM));
}
