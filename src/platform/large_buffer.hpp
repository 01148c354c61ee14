#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace brimhold::platform {

// A large working buffer taken from the system in whole pages and given straight back when its
// owner lets it go. Where the system can back it with large pages it is asked to: a fresh buffer
// of many MiB then costs a few page faults, not thousands. Its bytes start undefined.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  // Throws std::bad_alloc when the system has no room.
  explicit LargeBuffer(std::size_t bytes);
  ~LargeBuffer() { release(); }
  LargeBuffer(LargeBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        base_(std::exchange(other.base_, nullptr)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      base_ = std::exchange(other.base_, nullptr);
      mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  // Gives the pages back to the system and leaves the buffer empty.
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  void* base_ = nullptr;  // what the system handed out, and its length
  std::size_t mapped_ = 0;
};

}  // namespace brimhold::platform
