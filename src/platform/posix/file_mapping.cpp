/*
 * Maps parts of a file into memory for reading and unmaps them again. The offset given to map_view
 * must be a multiple of view_alignment, the page size, or mmap refuses it.
 */
#include "platform/file_mapping.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "support/system_error.hpp"

namespace brimhold::platform {

void FileMapping::unmap() noexcept {
  ::munmap(base_, mapped_);
}

std::uint64_t FileMapping::view_alignment() {
  return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

Result<void*> FileMapping::map_view(const File& file, std::uint64_t offset, std::size_t bytes) {
  void* base = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, file.native_handle(),
                      static_cast<off_t>(offset));
  // mmap reports failure as MAP_FAILED, which is not null.
  if (base == MAP_FAILED) {
    return fail(system_error());
  }
  return base;
}

}  // namespace brimhold::platform
