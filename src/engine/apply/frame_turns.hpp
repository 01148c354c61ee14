#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace brimhold::engine {

// Hands out turns in frame order to threads that each work on a frame of their own: a frame's
// turn comes once the frame before it has had its own. Whatever a turn's holder touches, the
// holder of the next turn sees as it was left.
class FrameTurns {
 public:
  explicit FrameTurns(std::uint32_t first_frame) : next_(first_frame) {}
  FrameTurns(const FrameTurns&) = delete;
  FrameTurns& operator=(const FrameTurns&) = delete;

  // Frame `frame`'s turn, from its construction (which waits for it) to its end. Every frame from
  // the first must take its turn, even one that has failed, or the frames after it wait forever.
  class Turn {
   public:
    Turn(FrameTurns& turns, std::uint32_t frame) : turns_(turns), frame_(frame) {
      std::unique_lock lock(turns_.mutex_);
      turns_.changed_.wait(lock, [&] { return turns_.next_ == frame_; });
    }
    ~Turn() {
      {
        const std::lock_guard lock(turns_.mutex_);
        turns_.next_ = frame_ + 1;
      }
      turns_.changed_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    FrameTurns& turns_;
    std::uint32_t frame_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t next_;
};

}  // namespace brimhold::engine
