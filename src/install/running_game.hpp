#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace brimhold {

// Whether some running process was started from the executable file at `executable`. A file
// that does not exist (or cannot be looked at) is not running, and no process is listed then.
// Processes that cannot be inspected (another user's, for example) are skipped. The answer is
// a snapshot: callers hold the operation lock while they act on it.
Result<bool> is_game_running(const std::filesystem::path& executable);

}  // namespace brimhold
