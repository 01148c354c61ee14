#pragma once

#include <functional>

#include "cli/progress_display.hpp"
#include "platform/interrupts.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold::cli {

// While it lives, the first Ctrl-C asks the running operation to pause instead of ending the
// program; a second one ends it as usual. One at a time.
class InterruptPauses {
 public:
  InterruptPauses();
  InterruptPauses(const InterruptPauses&) = delete;
  InterruptPauses& operator=(const InterruptPauses&) = delete;

  // The operation's pause flag, set by Ctrl-C.
  const PauseFlag& pause_requested() const { return pause_requested_; }

 private:
  PauseFlag pause_requested_;
  platform::InterruptCatcher catcher_;
};

// Runs `operation` on a worker thread with a progress sink of its own, whose pause flag is
// `pause_requested`, while this thread shows its progress at most ten times a second.
Status run_with_progress(const std::function<Status(const ProgressSink&)>& operation,
                         const PauseFlag& pause_requested, ProgressDisplay& display);

}  // namespace brimhold::cli
