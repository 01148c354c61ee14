/*
 * Runs file syncs in the background, joining each before the next starts.
 */
#include "net/range_flusher.hpp"

namespace brimhold {

RangeFlusher::~RangeFlusher() {
  (void)wait();
}

Status RangeFlusher::start() {
  if (auto flushed = wait(); !flushed) {
    return flushed;
  }
  in_flight_ = std::async(std::launch::async, [this] { return file_.sync(); });
  return {};
}

Status RangeFlusher::wait() {
  if (!in_flight_.valid()) {
    return {};
  }
  // get() empties the future, so a failure is returned only once.
  return in_flight_.get();
}

}  // namespace brimhold
