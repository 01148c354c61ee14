/*
 * Lends out buffers and takes each back through its deleter, so the pool must outlive the buffers
 * it lent.
 */
#include "engine/apply/frame_pool.hpp"

namespace brimhold::engine {

void FramePool::GiveBack::operator()(std::uint8_t* buffer) const {
  std::unique_ptr<std::uint8_t[]> owned(buffer);
  const std::lock_guard lock(pool->mutex_);
  pool->free_.push_back(std::move(owned));
}

FramePool::Buffer FramePool::take() {
  {
    const std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      Buffer buffer(free_.back().release(), GiveBack{this});
      free_.pop_back();
      return buffer;
    }
  }
  // Allocated outside the lock, with the contents left uninitialized.
  return Buffer(std::make_unique_for_overwrite<std::uint8_t[]>(bytes_).release(), GiveBack{this});
}

}  // namespace brimhold::engine
