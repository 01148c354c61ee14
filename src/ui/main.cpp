// brimhold-launcher: the one-window launcher.

#include <cstdio>

#include "context/launcher_context.hpp"
#include "context/launcher_settings.hpp"
#include "install/engine_runner.hpp"
#include "install/remove_game.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"
#include "prefs/preferences.hpp"
#include "ui/install_wiring.hpp"
#include "ui/installer_hook.hpp"
#include "ui/launcher_window.hpp"

namespace {

// The update engine beside this program is the one it was built with.
brimhold::Status check_own_engine() {
  auto executable = brimhold::platform::current_executable_path();
  if (!executable) {
    return brimhold::fail(std::move(executable.error()));
  }
  return brimhold::verify_update_engine(brimhold::update_engine_path(*executable),
                                        brimhold::compiled_in_settings().engine_sha256_hex);
}

// The game in the folder the launcher uses, removed as the player asked the uninstaller.
brimhold::Status remove_own_game() {
  auto folder = brimhold::load_preferences();
  if (!folder) {
    return brimhold::fail(std::move(folder.error()));
  }
  auto context = brimhold::build_launcher_context(brimhold::platform::path_text(*folder));
  if (!context) {
    return brimhold::fail(std::move(context.error()));
  }
  return brimhold::remove_game(*context);
}

brimhold::ui::InstallerSteps installer_steps() {
  return brimhold::ui::InstallerSteps{
      .check_engine = check_own_engine,
      .game_folder = [] { return brimhold::load_preferences(); },
      .remove_game = remove_own_game,
      .answer = [](const std::string& text) { std::fprintf(stdout, "%s\n", text.c_str()); },
      .report = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); },
  };
}

}  // namespace

int main(int argc, char** argv) {
  // The installer's start-up hook runs first: a lifecycle step of the setup ends the process.
  if (const auto step_status = brimhold::ui::run_installer_hook(
          brimhold::platform::program_arguments(argc, argv), installer_steps())) {
    std::fflush(stdout);
    return *step_status;
  }
  auto executable = brimhold::platform::current_executable_path();
  if (!executable) {
    return 1;
  }
  return brimhold::ui::run_launcher_window(
      brimhold::ui::launcher_window_setup(brimhold::compiled_in_settings(), *executable));
}
