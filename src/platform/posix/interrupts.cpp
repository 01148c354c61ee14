#include "platform/interrupts.hpp"

#include <signal.h>

namespace brimhold::platform {
namespace {

// The flag the SIGINT handler sets; a lock-free atomic, so the handler may store to it.
std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// What SIGINT did before the one catcher or ignorer took it over.
struct sigaction previous_action {};

void on_interrupt(int) {
  if (std::atomic<bool>* flag = interrupt_flag.load()) {
    flag->store(true, std::memory_order_relaxed);
  }
}

void take_over(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(SIGINT, &action, &previous_action);
}

void give_back() {
  ::sigaction(SIGINT, &previous_action, nullptr);
}

}  // namespace

InterruptCatcher::InterruptCatcher(std::atomic<bool>& flag) {
  interrupt_flag.store(&flag);
  // The handler runs once: the second SIGINT gets the default action back and ends the program.
  take_over(on_interrupt, SA_RESETHAND);
}

InterruptCatcher::~InterruptCatcher() {
  give_back();
  interrupt_flag.store(nullptr);
}

InterruptsIgnored::InterruptsIgnored() {
  take_over(SIG_IGN, 0);
}

InterruptsIgnored::~InterruptsIgnored() {
  give_back();
}

}  // namespace brimhold::platform
