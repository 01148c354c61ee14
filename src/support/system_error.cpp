#include "support/system_error.hpp"

#include <string.h>

namespace brimhold {

std::string system_reason(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text);
}

Error system_error(int error_number) { return Error(system_reason(error_number)); }

}  // namespace brimhold
