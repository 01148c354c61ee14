/*
 * Maps an installer step switch among the program's arguments to one callback of InstallerSteps
 * and turns its result into an exit code.
 */
#include "ui/installer_hook.hpp"

#include <algorithm>

#include "platform/path_text.hpp"

namespace brimhold::ui {
namespace {

// 0 for a success, else 1 with the reason reported.
int status_of(const Status& status, const InstallerSteps& steps) {
  if (!status) {
    steps.report(status.error().text());
    return 1;
  }
  return 0;
}

int answer_game_folder(const InstallerSteps& steps) {
  auto folder = steps.game_folder();
  if (!folder) {
    steps.report(folder.error().text());
    return 1;
  }
  // Only a found folder reaches the answer channel; errors go to report, so the reader of the
  // answer never mistakes one for a path.
  steps.answer(platform::path_text(*folder));
  return 0;
}

}  // namespace

std::optional<int> run_installer_hook(const std::vector<std::string>& arguments,
                                      const InstallerSteps& steps) {
  // The first matching argument decides; any later step switch is ignored.
  const auto step = std::ranges::find_if(arguments, [](const std::string& argument) {
    return argument.starts_with(INSTALLER_STEP_SWITCH);
  });
  if (step == arguments.end()) {
    return std::nullopt;
  }
  // "--installer-step=remove-game" leaves "remove-game", which must match a name below exactly.
  const std::string name = step->substr(INSTALLER_STEP_SWITCH.size());
  if (name == "installed") {
    return status_of(steps.check_engine(), steps);
  }
  if (name == "uninstalling") {
    return 0;
  }
  if (name == "game-folder") {
    return answer_game_folder(steps);
  }
  if (name == "remove-game") {
    return status_of(steps.remove_game(), steps);
  }
  steps.report("Unknown installer step: " + name);
  // Differs from 1, so a caller can tell an unknown step from one that failed.
  return 2;
}

}  // namespace brimhold::ui
