#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold {

// Whether some running process was started from the file `executable`. A missing executable
// is not running; a path that cannot be resolved or a process list that cannot be read fails.
Result<bool> is_game_running(const std::filesystem::path& executable);

}  // namespace brimhold
