#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brimhold {

// A byte count as people read it: "1023 B", "2 KiB", "1.0 MiB", "1.00 GiB".
std::string size_text(std::uint64_t bytes);

// The time `bytes_left` take at `speed` bytes per second, rounded up: "60s remaining",
// "2m remaining", "1.5h remaining". Empty without a speed of at least one byte per second.
std::string remaining_text(std::uint64_t bytes_left, std::optional<double> speed);

// A download speed limit of `bytes_per_second`: "5.0 MiB/s limit".
std::string speed_limit_text(std::uint64_t bytes_per_second);

}  // namespace brimhold
