#include "cli/operation_runner.hpp"

#include <signal.h>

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

// The flag the Ctrl-C handler sets; a lock-free atomic, so the handler may store to it.
std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int) {
  if (std::atomic<bool>* flag = interrupt_flag.load()) {
    flag->store(true, std::memory_order_relaxed);
  }
}

void show_waiting(Channel<ProgressUpdate>::Receiver& receiver, ProgressDisplay& display) {
  while (auto progress = receiver.try_receive()) {
    display.update(*progress, Clock::now());
  }
}

}  // namespace

InterruptPauses::InterruptPauses() : pause_requested_(std::make_shared<std::atomic<bool>>(false)) {
  interrupt_flag.store(pause_requested_.get());
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  ::sigemptyset(&action.sa_mask);
  // A second Ctrl-C gets the default action back: it ends the program.
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &action, &previous_);
}

InterruptPauses::~InterruptPauses() {
  ::sigaction(SIGINT, &previous_, nullptr);
  interrupt_flag.store(nullptr);
}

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
    ended.wait_for(lock, REDRAW_INTERVAL);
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
  show_waiting(receiver, display);
  display.finish();
  return std::move(*result);
}

}  // namespace brimhold::cli
