/*
 * Runs xdg-open, found through PATH, in a session of its own; success means that it started, not
 * that the target opened.
 */
#include "platform/posix/xdg_open.hpp"

#include "platform/process.hpp"

namespace brimhold::platform {

Status xdg_open(const std::string& target) {
  return spawn_detached(SpawnRequest{
      .program = "xdg-open",
      .arguments = {target},
      .working_directory = {},
      .standard_input = StandardInput::Null,
      .standard_output = nullptr,
      .standard_error = nullptr,
      .new_session = true,
  });
}

}  // namespace brimhold::platform
