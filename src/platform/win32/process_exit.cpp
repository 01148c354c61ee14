#include "platform/process_exit.hpp"

#include "platform/win32/windows.hpp"

namespace brimhold::platform {

void end_this_process_now(int status) {
  // The C runtime's _Exit ends through ExitProcess, which detaches every DLL while the other
  // threads still run and can wait forever on a lock one of them holds. Terminating the
  // process itself detaches nothing.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  // Only a process that may not terminate itself comes here.
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace brimhold::platform
