#pragma once

#include <future>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold {

// Flushes a download's ".part" to the disk on a thread of its own once a range is complete, so
// that the next range's transfer goes on while the last one is being made durable. One flush is
// in flight at a time, and every flush is waited for and its failure returned: by the next
// start(), or by wait().
class RangeFlusher {
 public:
  // Flushes through `handle`, a second handle to the file being appended to.
  explicit RangeFlusher(platform::File handle) : file_(std::move(handle)) {}
  // Waits for a flush still in flight (its result is no longer wanted).
  ~RangeFlusher();
  RangeFlusher(const RangeFlusher&) = delete;
  RangeFlusher& operator=(const RangeFlusher&) = delete;

  // Waits for the flush in flight, then starts flushing everything written so far. Returns the
  // failure of the flush it waited for, starting nothing then.
  Status start();
  // Waits for the flush in flight and returns its result.
  Status wait();

 private:
  platform::File file_;
  std::future<Status> in_flight_;
};

}  // namespace brimhold
