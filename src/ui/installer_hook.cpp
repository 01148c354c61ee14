/*
 * Maps the first argument that begins with the step switch to an exit status; an absent result
 * lets normal start-up go on. Later step switches are not looked at.
 */
#include "ui/installer_hook.hpp"

#include <algorithm>

namespace brimhold::ui {

std::optional<int> run_installer_hook(const std::vector<std::string>& arguments,
                                      const std::function<Status()>& check_engine,
                                      const std::function<void(const std::string&)>& report) {
  const auto step = std::ranges::find_if(arguments, [](const std::string& argument) {
    return argument.starts_with(INSTALLER_STEP_SWITCH);
  });
  if (step == arguments.end()) {
    return std::nullopt;
  }
  // A bare switch leaves an empty name, which ends as an unknown step.
  const std::string name = step->substr(INSTALLER_STEP_SWITCH.size());
  if (name == "installed") {
    if (auto checked = check_engine(); !checked) {
      report(checked.error().text());
      return 1;
    }
    return 0;
  }
  if (name == "uninstalling") {
    return 0;
  }
  report("Unknown installer step: " + name);
  return 2;
}

}  // namespace brimhold::ui
