#pragma once

#include <compare>
#include <optional>
#include <string_view>

#include "support/error.hpp"

namespace brimhold {

// A launcher version: 1 to 4 decimal numbers joined by ".", each 1 to 9 digits without a
// leading zero (but "0"), such as "0.1.4". Fails with "Invalid launcher version".
Status validate_launcher_version(std::string_view version);

// Orders two valid launcher versions number by number, a missing number reading as 0
// ("1.2" equals "1.2.0"). Absent when either is not a valid launcher version.
std::optional<std::strong_ordering> compare_launcher_versions(std::string_view a,
                                                              std::string_view b);

}  // namespace brimhold
