#include "support/system_error.hpp"

#include <system_error>

namespace brimhold {

std::string system_reason(int error_number) {
  // The C library's own wording (strerror), thread-safe, on every system.
  return std::generic_category().message(error_number);
}

Error system_error(int error_number) { return Error(system_reason(error_number)); }

}  // namespace brimhold
