#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <new>

namespace brimhold::platform {
namespace {

// The large page size where the system has one (2 MiB on x86-64 and most others).
constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t bytes) {
  if (bytes == 0) {
    return;
  }
  // Room to start on a large-page boundary: the system only backs whole aligned large pages.
  const std::size_t length = (bytes + LARGE_PAGE_BYTES - 1) / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES;
  const bool large = bytes >= LARGE_PAGE_BYTES;
  const std::size_t mapped = large ? length + LARGE_PAGE_BYTES : bytes;
  void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    throw std::bad_alloc();
  }
  base_ = base;
  mapped_ = mapped;
  data_ = static_cast<std::uint8_t*>(base);
  size_ = bytes;
  if (!large) {
    return;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (address + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
  data_ = reinterpret_cast<std::uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only a request: without large pages the buffer works the same, page by page.
  ::madvise(data_, length, MADV_HUGEPAGE);
#endif
}

void LargeBuffer::release() noexcept {
  if (base_ != nullptr) {
    ::munmap(base_, mapped_);
  }
  data_ = nullptr;
  size_ = 0;
  base_ = nullptr;
  mapped_ = 0;
}

}  // namespace brimhold::platform
