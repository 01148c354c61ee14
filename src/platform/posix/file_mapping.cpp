/*
 * Maps part of a file read-only into memory and unmaps it when the owner goes. Each object keeps
 * two ranges: the whole mapping, which starts on a page boundary, and the requested bytes inside
 * it.
 */
#include "platform/file_mapping.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "support/system_error.hpp"

namespace brimhold::platform {

FileMapping::~FileMapping() {
  reset();
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    reset();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void FileMapping::reset() {
  // munmap needs the page-aligned base and the full mapped size, not the requested range.
  if (base_ != nullptr) {
    ::munmap(base_, mapped_);
  }
  base_ = nullptr;
  mapped_ = 0;
  data_ = nullptr;
  length_ = 0;
}

Result<FileMapping> FileMapping::map(const File& file, std::uint64_t offset, std::uint64_t length) {
  FileMapping mapping;
  // mmap refuses a length of zero, so an empty range becomes a mapping that holds nothing.
  if (length == 0) {
    return mapping;
  }
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap takes only page-aligned offsets. With 4096-byte pages, offset 5000 and length 100 give
  // aligned 4096, lead 904 and total 1004; the data then starts 904 bytes into the mapping.
  const std::uint64_t aligned = offset - offset % page;
  const std::uint64_t lead = offset - aligned;
  const auto total = static_cast<std::size_t>(lead + length);
  void* base = ::mmap(nullptr, total, PROT_READ, MAP_SHARED, file.native_handle(),
                      static_cast<off_t>(aligned));
  if (base == MAP_FAILED) {
    return fail(system_error());
  }
  mapping.base_ = base;
  mapping.mapped_ = total;
  mapping.data_ = static_cast<const std::uint8_t*>(base) + lead;
  mapping.length_ = static_cast<std::size_t>(length);
  return mapping;
}

}  // namespace brimhold::platform
