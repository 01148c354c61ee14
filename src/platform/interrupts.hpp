#pragma once

#include <atomic>

namespace brimhold::platform {

// While it lives, the user's interrupt (Ctrl+C at the terminal or console) sets `flag` instead of
// ending the program; the interrupt after that ends it as usual. At most one lives at a time.
class InterruptCatcher {
 public:
  explicit InterruptCatcher(std::atomic<bool>& flag);
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// While it lives, the user's interrupt does not end this program: a child program started
// before, in the same terminal, receives it and answers for itself. At most one lives at a time,
// and never beside an InterruptCatcher.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;
};

}  // namespace brimhold::platform
