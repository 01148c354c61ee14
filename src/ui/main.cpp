// brimhold-launcher: the one-window launcher.

#include "platform/known_folders.hpp"
#include "session/launcher_settings.hpp"
#include "ui/installation_engine.hpp"
#include "ui/launcher_window.hpp"

namespace {

// Where an installer framework's start-up hook would run. Linux builds ship without one.
void run_installer_startup_hook() {}

}  // namespace

int main() {
  run_installer_startup_hook();
  auto executable = brimhold::platform::current_executable_path();
  if (!executable) {
    return 1;
  }
  return brimhold::ui::run_launcher_window(
      brimhold::ui::launcher_window_setup(brimhold::compiled_in_settings(), *executable));
}
