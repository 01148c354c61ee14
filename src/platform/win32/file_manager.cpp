#include "platform/file_manager.hpp"

#include "platform/process.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {

Status show_folder(const std::filesystem::path& folder) {
  // Explorer takes the folder as its one argument; it reads a path with backslashes only.
  std::filesystem::path shown = folder;
  shown.make_preferred();
  return spawn_detached(SpawnRequest{
      .program = "explorer.exe",
      .arguments = {utf8_from_wide(shown.native())},
      .working_directory = {},
      .standard_input = StandardInput::Null,
      .standard_output = nullptr,
      .standard_error = nullptr,
      .new_session = false,
  });
}

}  // namespace brimhold::platform
