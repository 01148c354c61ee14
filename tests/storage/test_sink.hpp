#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "support/progress.hpp"

namespace brimhold::testing {

// A progress sink whose reports the test can read back and whose pause flag it can set.
class TestSink {
 public:
  TestSink()
      : flag_(std::make_shared<std::atomic<bool>>(false)),
        channel_(Channel<ProgressUpdate>::make()),
        sink_(channel_.first, flag_) {}

  const ProgressSink* get() const { return &sink_; }
  void pause() { flag_->store(true); }

  std::vector<ProgressUpdate> updates() {
    std::vector<ProgressUpdate> received;
    while (auto update = channel_.second.try_receive()) {
      received.push_back(std::move(*update));
    }
    return received;
  }

 private:
  PauseFlag flag_;
  std::pair<Channel<ProgressUpdate>::Sender, Channel<ProgressUpdate>::Receiver> channel_;
  ProgressSink sink_;
};

}  // namespace brimhold::testing
