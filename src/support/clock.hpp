#pragma once

#include <cstdint>

#include "support/error.hpp"

namespace brimhold {

// The system clock as whole seconds since 1970-01-01 00:00:00 UTC. A clock set before that
// instant is an error.
Result<std::uint64_t> unix_seconds_now();

}  // namespace brimhold
