/*
 * Ends the process through _Exit, skipping destructors and atexit handlers.
 */
#include "platform/process_exit.hpp"

#include <cstdlib>

namespace brimhold::platform {

void end_this_process_now(int status) {
  std::_Exit(status);
}

}  // namespace brimhold::platform
