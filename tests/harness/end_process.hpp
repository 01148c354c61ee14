#pragma once

#include <cstdint>

namespace brimhold::testing {

// The exit code a process ended by end_process has on Windows unless the test names another:
// the one the task manager's "End task" leaves.
inline constexpr std::uint32_t ENDED_EXIT_CODE = 1;

// Ends process `pid` at once, without asking it: SIGKILL on POSIX systems; TerminateProcess on
// Windows, after which the process's exit code is `windows_exit_code`. True when the system took
// the request. The caller still collects the end (a child stays a zombie until it is waited for).
bool end_process(int pid, std::uint32_t windows_exit_code = ENDED_EXIT_CODE);

}  // namespace brimhold::testing
