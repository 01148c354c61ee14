#include "platform/process_group.hpp"

#include <signal.h>

namespace brimhold::platform {

void end_process_group(int leader_id) {
  if (leader_id > 0) {
    // A child started in a new session leads a process group whose number is its own.
    (void)::kill(-leader_id, SIGKILL);
  }
}

}  // namespace brimhold::platform
