#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/large_buffer.hpp"

namespace brimhold::engine {

// Buffers of one size for frames decoded ahead of their turn, each given back to the pool when
// its holder lets it go: the frames of a run reuse pages already touched instead of fresh ones.
// Shared by the threads that make a file's frames.
class FramePool {
 public:
  explicit FramePool(std::size_t bytes) : bytes_(bytes) {}
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // One of the pool's buffers, back in the pool when this lets it go.
  class Buffer {
   public:
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    std::uint8_t* get() const { return memory_.data(); }

   private:
    friend class FramePool;
    Buffer(FramePool* pool, platform::LargeBuffer memory)
        : pool_(pool), memory_(std::move(memory)) {}
    void give_back();

    FramePool* pool_ = nullptr;
    platform::LargeBuffer memory_;
  };

  // A free buffer, or a new one when every buffer is held.
  Buffer take();

 private:
  std::size_t bytes_;
  std::mutex mutex_;
  std::vector<platform::LargeBuffer> free_;
};

}  // namespace brimhold::engine
