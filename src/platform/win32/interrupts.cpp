#include "platform/interrupts.hpp"

#include "platform/win32/windows.hpp"

namespace brimhold::platform {
namespace {

// The flag the console's handler thread sets, and whether it has set it once already.
std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};
std::atomic<bool> interrupted_once{false};

// Runs on a thread of its own that the console starts. TRUE: handled, the program goes on;
// FALSE: the next handler, in the end the default one that ends the program.
BOOL WINAPI on_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;
  }
  std::atomic<bool>* flag = interrupt_flag.load();
  if (flag == nullptr || interrupted_once.exchange(true)) {
    return FALSE;
  }
  flag->store(true, std::memory_order_relaxed);
  return TRUE;
}

// Ignores Ctrl+C and Ctrl+Break in this process only. (Turning them off with a null handler
// would be inherited by the programs started later.)
BOOL WINAPI ignore_interrupt(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

InterruptCatcher::InterruptCatcher(std::atomic<bool>& flag) {
  interrupted_once.store(false);
  interrupt_flag.store(&flag);
  ::SetConsoleCtrlHandler(on_interrupt, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
  ::SetConsoleCtrlHandler(on_interrupt, FALSE);
  interrupt_flag.store(nullptr);
}

InterruptsIgnored::InterruptsIgnored() {
  ::SetConsoleCtrlHandler(ignore_interrupt, TRUE);
}

InterruptsIgnored::~InterruptsIgnored() {
  ::SetConsoleCtrlHandler(ignore_interrupt, FALSE);
}

}  // namespace brimhold::platform
