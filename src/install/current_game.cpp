#include "install/current_game.hpp"

#include <vector>

#include "install/game_executable.hpp"
#include "install/running_game.hpp"
#include "install/trusted_records.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

// The files of `current` that may be the game: the one its receipt names or, when the receipt
// cannot tell, every top-level "Brimhold.exe" in any letter case.
Result<std::vector<std::filesystem::path>> game_executables(const LauncherContext& context) {
  const std::filesystem::path current = context.install_root / CURRENT_DIRECTORY;
  auto installed = read_receipt(context, current);
  if (installed && *installed) {
    return std::vector{game_executable_path(current, *installed)};
  }
  return game_executable_candidates(current);
}

}  // namespace

Status refuse_running_game(const LauncherContext& context, const char* running_message) {
  auto executables = game_executables(context);
  if (!executables) {
    return fail(std::move(executables.error()));
  }
  for (const std::filesystem::path& executable : *executables) {
    auto running = is_game_running(executable);
    if (!running) {
      return fail(std::move(running.error()));
    }
    if (*running) {
      return fail(running_message);
    }
  }
  return {};
}

Status refuse_links_in_current(const LauncherContext& context) {
  const std::filesystem::path current = context.install_root / CURRENT_DIRECTORY;
  if (!may_be_present(current)) {
    return {};
  }
  return check_tree_for_links(current);
}

}  // namespace brimhold
