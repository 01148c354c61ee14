#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace brimhold::engine {

// Buffers of one size for frames decoded ahead of their turn, each given back to the pool when
// its holder lets it go: the frames of a run reuse pages already touched instead of fresh ones.
// Shared by the threads that decode and the one that writes.
class FramePool {
 public:
  explicit FramePool(std::size_t bytes) : bytes_(bytes) {}
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  struct GiveBack {
    FramePool* pool = nullptr;
    void operator()(std::uint8_t* buffer) const;
  };
  using Buffer = std::unique_ptr<std::uint8_t[], GiveBack>;

  // A free buffer, or a new one when every buffer is held.
  Buffer take();

 private:
  std::size_t bytes_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::uint8_t[]>> free_;
};

}  // namespace brimhold::engine
