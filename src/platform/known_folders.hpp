#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold::platform {

// The user's folder for settings that roam with the user: $XDG_CONFIG_HOME or ~/.config.
Result<std::filesystem::path> roaming_data_folder();
// The user's folder for data kept on this machine: $XDG_DATA_HOME or ~/.local/share.
Result<std::filesystem::path> local_data_folder();
// The full path of the running program's own executable.
Result<std::filesystem::path> current_executable_path();

}  // namespace brimhold::platform
