#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_identity.hpp"
#include "platform/running_programs.hpp"
#include "support/error.hpp"

namespace brimhold {

// Whether some running process was started from the executable file at `executable`: the same
// file, by whatever path it was started (a link, a bind mount or another mount of the volume,
// another letter case where the volume ignores case, a hard link removed since). A file that
// does not exist (or cannot be looked at) is not running, and no process is listed then.
// Processes that cannot be inspected (another user's, for example) are skipped. The answer is
// a snapshot: callers hold the operation lock while they act on it.
Result<bool> is_game_running(const std::filesystem::path& executable);

// The text by which paths are compared where a process's file cannot be identified: every
// leading "\\?\" removed and the ASCII letters folded to lower case.
std::string path_comparison_key(const std::filesystem::path& path);

// Whether `program` runs the file of identity `game` whose resolved path has the comparison key
// `game_key`: decided by identity when the process's file can be identified, by path text
// otherwise.
bool runs_game_file(const platform::RunningProgram& program, const platform::FileIdentity& game,
                    std::string_view game_key);

}  // namespace brimhold
