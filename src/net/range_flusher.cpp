/*
 * Runs file syncs on one worker thread, driven by two counters under mutex_: callers raise asked_,
 * the worker raises flushed_, and changed_ wakes both sides.
 */
#include "net/range_flusher.hpp"

#include <utility>

namespace brimhold {

RangeFlusher::RangeFlusher(platform::File handle)
    : file_(std::move(handle)), flusher_([this] { flush_when_asked(); }) {}

RangeFlusher::~RangeFlusher() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // flusher_ is declared last, so it is joined before the members it uses are destroyed.
  changed_.notify_all();
}

void RangeFlusher::flush_when_asked() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || (asked_ > flushed_ && !failure_); });
    if (asked_ == flushed_ || failure_) {
      return;  // stopping, with nothing left to flush
    }
    // Read before unlocking: if asked_ goes from 3 to 5 during the sync, only 3 are marked flushed
    // and the loop goes round again.
    const std::uint64_t covered = asked_;
    lock.unlock();
    Status synced = file_.sync();
    lock.lock();
    if (!synced) {
      failure_ = std::move(synced.error());
    }
    flushed_ = covered;
    changed_.notify_all();
  }
}

Status RangeFlusher::start() {
  std::unique_lock lock(mutex_);
  if (failure_) {
    return fail(std::move(*std::exchange(failure_, std::nullopt)));
  }
  ++asked_;
  changed_.notify_all();
  changed_.wait(lock,
                [this] { return failure_ || asked_ - flushed_ <= MAX_RANGES_AWAITING_FLUSH; });
  return {};
}

Status RangeFlusher::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || flushed_ == asked_; });
  if (failure_) {
    return fail(std::move(*std::exchange(failure_, std::nullopt)));
  }
  return {};
}

}  // namespace brimhold
