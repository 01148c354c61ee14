#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace brimhold::testing {

// A named pipe (FIFO) at `path`, for showing that code never waits on one. Should anything still
// wait to open, read or write it after a grace period, the pipe is opened for both directions,
// which releases the waiter: a faulty program then fails its test instead of hanging it.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path);
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable ending_;
  bool done_ = false;
  std::thread releaser_;
};

}  // namespace brimhold::testing
