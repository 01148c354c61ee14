#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/error.hpp"
#include "ui/background_operations.hpp"
#include "ui/launcher_update_operations.hpp"

namespace brimhold::ui {

// The game folder the preferences give, or the text of the error that prevented it, and the
// download speed limit (mebibytes per second; 0 for none, as after an error).
struct PreferencesChoice {
  std::optional<std::filesystem::path> install_directory;
  std::optional<std::string> error;
  std::uint32_t download_limit_mib = 0;
};

// What the window is built from.
struct WindowSetup {
  std::unique_ptr<InstallCalls> install;
  std::function<PreferencesChoice()> load_preferences;
  std::function<Status(const LauncherPreferences&)> save_preferences;
  // The publisher's HTTPS origin, for the footer link and "Release notes".
  std::string publisher_origin;
  std::string publisher_host;
  // Builds the context of the launcher's own updates, and how the launcher was installed; when
  // empty, the window offers no launcher updates.
  LauncherUpdateContextFactory launcher_update;
  platform::LauncherInstallation launcher_installation = platform::LauncherInstallation::Setup;
  // Told after each frame how long it took to make (state step to buffer swap); measuring
  // programs set it, the launcher leaves it empty.
  std::function<void(std::chrono::microseconds, const LauncherApp&)> frame_done;
};

// Opens the launcher window and runs it until it closes, then ends the process with status 0
// (end_launcher_process) without waiting for worker threads. Returns 1 only when no window or
// rendering context could be made.
int run_launcher_window(WindowSetup setup);

}  // namespace brimhold::ui
