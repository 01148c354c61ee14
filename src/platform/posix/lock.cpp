#include "platform/lock.hpp"

#include <errno.h>
#include <sys/file.h>

#include "support/system_error.hpp"

namespace brimhold::platform {

Status lock_exclusive_now(const File& file) {
  // flock locks belong to the open file description, so a second open of the same file in this
  // very process is refused too, and the lock ends with the last handle of that description.
  int result = 0;
  do {
    result = ::flock(file.native_handle(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return fail(system_error());
  }
  return {};
}

}  // namespace brimhold::platform
