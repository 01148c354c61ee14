/*
 * Ends a process by its id through a short-lived handle, returning false if it cannot be opened or
 * TerminateProcess fails.
 */
#include "harness/end_process.hpp"

#include <windows.h>

namespace brimhold::testing {

bool end_process(int pid, std::uint32_t windows_exit_code) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return false;
  }
  const bool ended = ::TerminateProcess(process, windows_exit_code) != FALSE;
  ::CloseHandle(process);
  return ended;
}

}  // namespace brimhold::testing
