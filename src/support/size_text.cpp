/*
 * Turns byte counts and speeds into short display text, choosing the unit by fixed limits.
 */
#include "support/size_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace brimhold {

std::string size_text(std::uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  if (bytes < 1024) {
    return fmt::format("{} B", bytes);
  }
  // The unit is chosen before rounding: 1,048,575 bytes still print as "1024 KiB".
  if (bytes < 1'048'576) {
    return fmt::format("{:.0f} KiB", n / 1024.0);
  }
  if (bytes < 1'073'741'824) {
    return fmt::format("{:.1f} MiB", n / 1'048'576.0);
  }
  return fmt::format("{:.2f} GiB", n / 1'073'741'824.0);
}

std::string remaining_text(std::uint64_t bytes_left, std::optional<double> speed) {
  // Returning here also keeps a zero speed out of the division below.
  if (!speed || *speed < 1.0) {
    return "";
  }
  const double seconds = static_cast<double>(bytes_left) / *speed;
  if (seconds < 60.0) {
    return fmt::format("{:.0f}s remaining", std::ceil(seconds));
  }
  // Rounds up to whole minutes: 90 seconds give 1.5, shown as "2m remaining".
  if (seconds < 3600.0) {
    return fmt::format("{:.0f}m remaining", std::ceil(seconds / 60.0));
  }
  return fmt::format("{:.1f}h remaining", seconds / 3600.0);
}

std::string speed_limit_text(std::uint64_t bytes_per_second) {
  return size_text(bytes_per_second) + "/s limit";
}

}  // namespace brimhold
