#include "platform/file_mapping.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "support/system_error.hpp"

namespace brimhold::platform {

void FileMapping::unmap() noexcept {
  ::munmap(base_, mapped_);
}

Result<FileMapping> FileMapping::map(const File& file, std::uint64_t offset, std::uint64_t length) {
  FileMapping mapping;
  if (length == 0) {
    return mapping;
  }
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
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
