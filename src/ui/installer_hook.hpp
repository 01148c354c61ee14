#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace brimhold::ui {

// The switch with which the setup starts the launcher for one of its own lifecycle steps.
inline constexpr std::string_view INSTALLER_STEP_SWITCH = "--installer-step=";

// What the lifecycle steps do, given by `main` (tests give their own).
struct InstallerSteps {
  // The update engine beside the launcher is the one it was built with.
  std::function<Status()> check_engine;
  // The game folder the launcher uses: the chosen one, else the default.
  std::function<Result<std::filesystem::path>()> game_folder;
  // Removes the game from that folder.
  std::function<Status()> remove_game;
  // Standard output (what a step answers) and standard error (why it failed).
  std::function<void(const std::string&)> answer;
  std::function<void(const std::string&)> report;
};

// The installer's start-up hook, run first in `main` with the program's arguments. The setup
// and the uninstaller start the launcher for one of their lifecycle steps; the launcher then
// does that step and ends:
//   --installer-step=installed     this version has just been put in place: the update engine
//                                  beside the launcher must be the one it was built with
//                                  (`check_engine`); ends with 0, or with 1 and the reason
//   --installer-step=uninstalling  the program is about to be removed: the launcher keeps
//                                  nothing of its own to remove (the preferences and the game
//                                  folder stay the player's), so it ends with 0
//   --installer-step=game-folder   answers the game folder's path, for the uninstaller's
//                                  question whether to remove the game too; 0, or 1 and why
//   --installer-step=remove-game   the player chose to remove the game as well: removes the
//                                  managed installation in that folder (`remove_game`); 0, or 1
//                                  and why
// Another step ends with 2. Without the switch the hook returns nothing at once and the launcher
// starts as usual (it defines no options of its own, so other arguments are ignored).
std::optional<int> run_installer_hook(const std::vector<std::string>& arguments,
                                      const InstallerSteps& steps);

}  // namespace brimhold::ui
