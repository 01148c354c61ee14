#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold::platform {

// Shows `folder` in the desktop's file manager ("explorer.exe" on Windows, xdg-open on Linux)
// without waiting for it. Fails with the system's reason when the file manager cannot start.
Status show_folder(const std::filesystem::path& folder);

}  // namespace brimhold::platform
