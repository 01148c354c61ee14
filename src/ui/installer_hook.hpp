#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace brimhold::ui {

// The switch with which the setup starts the launcher for one of its own lifecycle steps.
inline constexpr std::string_view INSTALLER_STEP_SWITCH = "--installer-step=";

// The installer's start-up hook, run first in `main` with the program's arguments. The setup
// starts the launcher for one of its lifecycle steps; the launcher then does that step and ends:
//   --installer-step=installed     this version has just been put in place: the update engine
//                                  beside the launcher must be the one it was built with
//                                  (`check_engine`); ends with 0, or with 1 and the reason
//   --installer-step=uninstalling  the program is about to be removed: the launcher keeps
//                                  nothing of its own to remove (the preferences and the game
//                                  folder stay the player's), so it ends with 0
// Another step ends with 2. Without the switch the hook returns nothing at once and the launcher
// starts as usual (it defines no options of its own, so other arguments are ignored). What the
// step says goes to `report`.
std::optional<int> run_installer_hook(const std::vector<std::string>& arguments,
                                      const std::function<Status()>& check_engine,
                                      const std::function<void(const std::string&)>& report);

}  // namespace brimhold::ui
