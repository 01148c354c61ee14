#pragma once

namespace brimhold::platform {

// How many processors this process may run on: the machine's, less any the process is kept off
// (an affinity set by the player, `taskset`, a container's CPU set). At least 1.
unsigned usable_processor_count();

// How many worker threads to use when asked for `wanted` (0: one per usable processor).
inline unsigned worker_count(unsigned wanted) {
  return wanted != 0 ? wanted : usable_processor_count();
}

}  // namespace brimhold::platform
