#include "platform/browser.hpp"

#include "platform/process.hpp"

namespace brimhold::platform {

Status open_in_browser(const std::string& address) {
  return spawn_detached(SpawnRequest{
      .program = "xdg-open",
      .arguments = {address},
      .working_directory = {},
      .standard_input = StandardInput::Null,
      .standard_output = nullptr,
      .standard_error = nullptr,
      .new_session = true,
  });
}

}  // namespace brimhold::platform
