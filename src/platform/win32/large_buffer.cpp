#include "platform/large_buffer.hpp"

#include <new>

#include "platform/win32/windows.hpp"

namespace brimhold::platform {

// Large pages on Windows need a privilege players' accounts do not hold, so the buffer is
// committed in ordinary pages.
LargeBuffer::LargeBuffer(std::size_t bytes) {
  if (bytes == 0) {
    return;
  }
  void* base = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) {
    throw std::bad_alloc();
  }
  base_ = base;
  mapped_ = bytes;
  data_ = static_cast<std::uint8_t*>(base);
  size_ = bytes;
}

void LargeBuffer::release() noexcept {
  if (base_ != nullptr) {
    ::VirtualFree(base_, 0, MEM_RELEASE);
  }
  data_ = nullptr;
  size_ = 0;
  base_ = nullptr;
  mapped_ = 0;
}

}  // namespace brimhold::platform
