#pragma once

#include <cstdint>
#include <string_view>

#include "support/error.hpp"

namespace brimhold::cli {

// A rate written as curl's --limit-rate takes it: a whole number of bytes per second, with one
// optional suffix that multiplies it by a power of 1024: K (KiB/s), M, G, T or P, in either case
// ("500K", "5M"), or B for bytes. 0 means no limit.
Result<std::uint64_t> parse_rate(std::string_view text);

}  // namespace brimhold::cli
