#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/channel.hpp"

namespace brimhold {

enum class ProgressStage : std::uint8_t {
  Preparing = 0,
  Downloading = 1,
  Applying = 2,
  Verifying = 3,
  Finishing = 4,
};

// One progress report of a running install, update or repair.
struct ProgressUpdate {
  std::string text;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  ProgressStage stage = ProgressStage::Preparing;
};

using PauseFlag = std::shared_ptr<std::atomic<bool>>;

// What one install, update or repair receives: its progress channel's sending end and its
// shared pause flag.
class ProgressSink {
 public:
  ProgressSink(Channel<ProgressUpdate>::Sender sender, PauseFlag pause_requested)
      : sender_(std::move(sender)), pause_requested_(std::move(pause_requested)) {}

  // Sends without blocking; a send the interface no longer receives is ignored.
  void report(ProgressStage stage, std::uint64_t done, std::uint64_t total, std::string text) const {
    (void)sender_.send(ProgressUpdate{std::move(text), done, total, stage});
  }

  bool paused() const { return pause_requested_->load(std::memory_order_relaxed); }

 private:
  Channel<ProgressUpdate>::Sender sender_;
  PauseFlag pause_requested_;
};

}  // namespace brimhold
