#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold::platform {

// Whether the file's own permissions let this process start it as a program, links followed.
// Only the permission is judged, not the content, nor a volume mounted without execution.
// Always true where files carry no execute permission (Windows). A file that cannot be looked
// at fails with the system's reason.
Result<bool> may_execute(const std::filesystem::path& path);

}  // namespace brimhold::platform
