#pragma once

#include <string_view>

#include "support/error.hpp"

namespace brimhold {

// 1 to 64 characters of ASCII letters, digits, "-", "." and "_", starting with a letter or
// digit and nowhere containing "..". Fails with "Invalid release version".
Status validate_release_version(std::string_view version);

}  // namespace brimhold
