/*
 * Lends out memory blocks: take pops one from free_ or allocates bytes_ anew, and give_back, run
 * by a Buffer's destructor or move assignment, returns it under the same mutex. The pool must
 * outlive its buffers, which point to it.
 */
#include "engine/apply/frame_pool.hpp"

#include <utility>

namespace brimhold::engine {

FramePool::Buffer::Buffer(Buffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), memory_(std::move(other.memory_)) {}

FramePool::Buffer& FramePool::Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::exchange(other.pool_, nullptr);
    memory_ = std::move(other.memory_);
  }
  return *this;
}

FramePool::Buffer::~Buffer() {
  give_back();
}

void FramePool::Buffer::give_back() {
  if (pool_ == nullptr || memory_.data() == nullptr) {
    return;
  }
  const std::lock_guard lock(pool_->mutex_);
  pool_->free_.push_back(std::move(memory_));
  pool_ = nullptr;
}

FramePool::Buffer FramePool::take() {
  {
    const std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      Buffer buffer(this, std::move(free_.back()));
      free_.pop_back();
      return buffer;
    }
  }
  // Allocated after the lock is released, so other threads can take and return buffers meanwhile.
  return Buffer(this, platform::LargeBuffer(bytes_));
}

}  // namespace brimhold::engine
