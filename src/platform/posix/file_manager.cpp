#include "platform/file_manager.hpp"

#include "platform/process.hpp"

namespace brimhold::platform {

Status show_folder(const std::filesystem::path& folder) {
  return spawn_detached(SpawnRequest{
      .program = "xdg-open",
      .arguments = {folder.string()},
      .working_directory = {},
      .standard_input = StandardInput::Null,
      .standard_output = nullptr,
      .standard_error = nullptr,
      .new_session = true,
  });
}

}  // namespace brimhold::platform
