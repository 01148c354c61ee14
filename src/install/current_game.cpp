#include "install/current_game.hpp"

#include <optional>

#include "install/game_executable.hpp"
#include "install/running_game.hpp"
#include "install/trusted_records.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {

Status refuse_running_game(const LauncherContext& context, const char* running_message) {
  const std::filesystem::path current = context.install_root / CURRENT_DIRECTORY;
  auto installed = read_receipt(context, current);
  const std::optional<Release> release = installed ? std::move(*installed) : std::nullopt;
  auto running = is_game_running(game_executable_path(current, release));
  if (!running) {
    return fail(std::move(running.error()));
  }
  if (*running) {
    return fail(running_message);
  }
  return {};
}

}  // namespace brimhold
