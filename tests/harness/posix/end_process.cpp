/*
 * Sends SIGKILL to one process, refusing zero and negative pids, which kill() would take as
 * process groups.
 */
#include "harness/end_process.hpp"

#include <signal.h>

namespace brimhold::testing {

bool end_process(int pid, std::uint32_t /*windows_exit_code*/) {
  return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

}  // namespace brimhold::testing
