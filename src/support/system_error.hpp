#pragma once

#include <cerrno>
#include <string>

#include "support/error.hpp"

namespace brimhold {

// The operating system's reason for an errno value, as the system words it.
std::string system_reason(int error_number);

// An error holding only the system's reason for `error_number` (errno by default).
Error system_error(int error_number = errno);

}  // namespace brimhold
