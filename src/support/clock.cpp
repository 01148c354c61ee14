/*
 * Turns the system clock's signed time since the epoch into an unsigned count of whole seconds.
 */
#include "support/clock.hpp"

#include <chrono>

namespace brimhold {

Result<std::uint64_t> unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Checked before the cast, which would turn -1 into 18446744073709551615.
  if (seconds < 0) {
    return fail("The system clock is set before 1970");
  }
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace brimhold
