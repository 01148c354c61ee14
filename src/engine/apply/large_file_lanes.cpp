/*
 * Runs builds on a fixed set of lanes. start claims an idle lane under mutex_ and launches run on
 * its thread; run builds without the lock, then clears busy, records a failure and wakes the
 * waiters in start and finish. A Status tests true while it holds no error, so a true failure_
 * means that nothing has failed yet.
 */
#include "engine/apply/large_file_lanes.hpp"

#include <algorithm>

#include "platform/processors.hpp"

namespace brimhold::engine {

unsigned large_file_lanes() {
  // Each large file keeps a hashing thread and its frame threads busy: two at once where the
  // cores allow, else one beside the small files.
  return platform::worker_count(0) >= 8 ? 2 : 1;
}

LargeFileLanes::LargeFileLanes(unsigned lanes,
                               const std::function<std::unique_ptr<EntryBuilder>()>& make_builder) {
  // run keeps a reference to its lane, so lanes_ must not change size after this.
  lanes_.resize(std::max(1U, lanes));
  for (Lane& lane : lanes_) {
    lane.builder = make_builder();
  }
}

LargeFileLanes::~LargeFileLanes() {
  stop();
}

Status LargeFileLanes::start(Build build) {
  std::unique_lock lock(mutex_);
  const auto free_lane = [&] { return std::ranges::find(lanes_, false, &Lane::busy); };
  changed_.wait(lock, [&] { return !failure_ || free_lane() != lanes_.end(); });
  if (!failure_) {
    return failure_;
  }
  Lane& lane = *free_lane();
  if (lane.thread.joinable()) {
    // Joining with mutex_ held cannot deadlock: the lane was found idle, so run has left its last
    // locked section.
    lane.thread.join();  // its build is over: it only has to leave
  }
  lane.busy = true;
  lane.thread = std::jthread(
      [this, &lane, build = std::move(build)]() mutable { run(lane, std::move(build)); });
  return {};
}

bool LargeFileLanes::has_free_lane() {
  const std::lock_guard lock(mutex_);
  return failure_ && std::ranges::any_of(lanes_, [](const Lane& lane) { return !lane.busy; });
}

Status LargeFileLanes::failure() {
  const std::lock_guard lock(mutex_);
  return failure_;
}

void LargeFileLanes::run(Lane& lane, Build build) {
  Status built = build(*lane.builder);
  {
    const std::lock_guard lock(mutex_);
    lane.busy = false;
    // The first failure stays: failure_ tests false from then on, and later ones are dropped. The
    // raised flag shows the other builds through stopping().
    if (!built && failure_) {
      failure_ = std::move(built);
      stopping_.store(true);
    }
  }
  changed_.notify_all();
}

Status LargeFileLanes::finish() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return std::ranges::none_of(lanes_, &Lane::busy); });
  }
  for (Lane& lane : lanes_) {
    if (lane.thread.joinable()) {
      lane.thread.join();
    }
  }
  const std::lock_guard lock(mutex_);
  return failure_;
}

void LargeFileLanes::stop() {
  stopping_.store(true);
  (void)finish();
}

}  // namespace brimhold::engine
