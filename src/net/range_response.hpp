#pragma once

#include <chrono>
#include <cstdint>

#include "net/http_client.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// The Content-Range of a 206 answer must name exactly the requested range and total.
Status check_content_range(const HttpResponse& response, std::uint64_t first, std::uint64_t last,
                           std::uint64_t total);

// A Content-Length, when the answer carries one, must be the range's length.
Status check_content_length(const HttpResponse& response, std::uint64_t length);

// The bytes a request that began at `started` must have added to count as progress: the
// minimum speed (RANGE_MINIMUM_BYTES_PER_SECOND) over its whole time.
std::uint64_t least_progress(std::chrono::steady_clock::time_point started);

// The wait between a failed request and the next: RETRY_WAIT_STEPS steps, the pause flag read
// before each.
Status wait_before_retry(const ProgressSink& sink);

}  // namespace brimhold
