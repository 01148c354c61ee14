#include "install/current_game.hpp"

#include "install/running_game.hpp"
#include "install/trusted_records.hpp"
#include "release/release_files.hpp"
#include "release/release_limits.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {

std::filesystem::path current_game_executable(const LauncherContext& context,
                                              const std::optional<Release>& installed) {
  const std::filesystem::path current = context.install_root / CURRENT_DIRECTORY;
  if (installed) {
    for (const FileEntry& file : installed->files) {
      if (path_key(file.path) == GAME_EXECUTABLE_NAME) {
        return current / file.path;
      }
    }
  }
  return context.install_root / CURRENT_GAME_EXECUTABLE;
}

Status refuse_running_game(const LauncherContext& context, const char* running_message) {
  auto installed = read_receipt(context, context.install_root / CURRENT_DIRECTORY);
  const std::optional<Release> release = installed ? std::move(*installed) : std::nullopt;
  auto running = is_game_running(current_game_executable(context, release));
  if (!running) {
    return fail(std::move(running.error()));
  }
  if (*running) {
    return fail(running_message);
  }
  return {};
}

}  // namespace brimhold
