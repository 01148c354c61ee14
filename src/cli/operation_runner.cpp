/*
 * Runs an operation on a worker thread while the calling thread draws its progress. Updates travel
 * through a channel; the result is stored under a mutex, and a condition variable cuts the last
 * wait short.
 */
#include "cli/operation_runner.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "support/channel.hpp"

namespace brimhold::cli {
namespace {

constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

void show_waiting(Channel<ProgressUpdate>::Receiver& receiver, ProgressDisplay& display) {
  while (auto progress = receiver.try_receive()) {
    display.update(*progress, Clock::now());
  }
}

}  // namespace

// pause_requested_ must be declared before catcher_, whose initialiser dereferences it.
InterruptPauses::InterruptPauses()
    : pause_requested_(std::make_shared<std::atomic<bool>>(false)), catcher_(*pause_requested_) {}

Status run_with_progress(const std::function<Status(const ProgressSink&)>& operation,
                         const PauseFlag& pause_requested, ProgressDisplay& display) {
  auto [sender, receiver] = Channel<ProgressUpdate>::make();
  const ProgressSink sink(std::move(sender), pause_requested);

  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Status> result;
  std::thread worker([&] {
    Status status = operation(sink);
    std::lock_guard lock(mutex);
    result = std::move(status);
    ended.notify_one();
  });

  std::unique_lock lock(mutex);
  while (!result) {
    // No predicate is needed: a timeout or spurious wake only redraws, and the loop tests result
    // under the lock.
    ended.wait_for(lock, REDRAW_INTERVAL);
    // Unlocked while drawing so that the worker can store its result.
    lock.unlock();
    show_waiting(receiver, display);
    if (pause_requested->load(std::memory_order_relaxed)) {
      display.pausing();
    }
    display.draw();
    lock.lock();
  }
  lock.unlock();
  worker.join();
  // Picks up updates sent after the loop last emptied the channel.
  show_waiting(receiver, display);
  display.finish();
  return std::move(*result);
}

}  // namespace brimhold::cli
