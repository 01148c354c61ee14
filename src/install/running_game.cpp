#include "install/running_game.hpp"

#include <fmt/format.h>

#include "platform/attributes.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace brimhold {

Result<bool> is_game_running(const std::filesystem::path& executable) {
  if (!platform::attributes_following(executable)) {
    return false;
  }
  auto resolved = platform::canonical_path(executable);
  if (!resolved) {
    return fail(std::move(resolved.error()));
  }
  auto running = platform::running_executable_paths();
  if (!running) {
    return fail(fmt::format("Could not check running game processes: {}", running.error().text()));
  }
  for (const std::filesystem::path& path : *running) {
    if (path == *resolved) {
      return true;
    }
  }
  return false;
}

}  // namespace brimhold
