#pragma once

#include <filesystem>

#include "context/launcher_settings.hpp"
#include "ui/launcher_window.hpp"

namespace brimhold::ui {

// The window's setup for a launcher built with `settings` whose executable is
// `launcher_executable` (its folder holds the update engine): the calls into src/install, the
// preferences store and the publisher's site.
WindowSetup launcher_window_setup(const LauncherSettings& settings,
                                  const std::filesystem::path& launcher_executable);

// The launcher's own updates for a launcher built with `settings` whose executable is
// `launcher_executable`: the context factory and how that launcher was installed.
void set_launcher_updates(WindowSetup& setup, const LauncherSettings& settings,
                          const std::filesystem::path& launcher_executable);

}  // namespace brimhold::ui
