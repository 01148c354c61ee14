#include "harness/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace brimhold::testing {

Fifo::Fifo(std::filesystem::path path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0644) != 0) {
    throw std::runtime_error("mkfifo " + path_.string() + ": " + std::strerror(errno));
  }
  releaser_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    if (ending_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
      return;
    }
    // Never waits itself: a FIFO opened for reading and writing at once has its peer.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ending_.wait(lock, [this] { return done_; });
    if (fd >= 0) {
      ::close(fd);
    }
  });
}

Fifo::~Fifo() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ending_.notify_all();
  releaser_.join();
}

}  // namespace brimhold::testing
