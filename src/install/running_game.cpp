#include "install/running_game.hpp"

#include <algorithm>

#include "platform/attributes.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace brimhold {

Result<bool> is_game_running(const std::filesystem::path& executable) {
  if (!platform::attributes_following(executable)) {
    return false;
  }
  // Processes report the final path of their executable, every link resolved; file names are
  // compared exactly, as the file system does.
  auto resolved = platform::canonical_path(executable);
  if (!resolved) {
    return fail(std::move(resolved.error()));
  }
  auto running = platform::running_executable_paths();
  if (!running) {
    return fail(std::move(running.error()).context("Could not check running game processes"));
  }
  return std::ranges::find(*running, *resolved) != running->end();
}

}  // namespace brimhold
