#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file_identity.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// One running process, seen from outside.
struct RunningProgram {
  // The path of its executable file as the system shows it. It may no longer lead to that file:
  // a file removed or replaced since the start is shown with its old name (POSIX systems add
  // " (deleted)").
  std::filesystem::path executable;
  // The identity of the very file the process runs, read through the process itself; empty
  // when the system does not tell it.
  std::optional<FileIdentity> identity;
};

// The running processes that can be inspected, in the system's order; a process whose
// executable cannot be read (another user's, one that ended meanwhile) is skipped. Fails with
// the system's reason when the process list itself cannot be read.
Result<std::vector<RunningProgram>> running_programs();

}  // namespace brimhold::platform
