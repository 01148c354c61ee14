#include "platform/file_mapping.hpp"

#include "platform/win32/nt_files.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {

void FileMapping::unmap() noexcept {
  ::UnmapViewOfFile(base_);
}

Result<FileMapping> FileMapping::map(const File& file, std::uint64_t offset, std::uint64_t length) {
  FileMapping mapping;
  if (length == 0) {
    return mapping;
  }
  static const std::uint64_t granularity = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::uint64_t>(info.dwAllocationGranularity);
  }();
  const std::uint64_t aligned = offset - offset % granularity;
  const std::uint64_t lead = offset - aligned;
  const auto total = static_cast<std::size_t>(lead + length);
  // The mapping object lives on in the view; its own handle goes at once.
  UniqueHandle section(
      ::CreateFileMappingW(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (section.get() == nullptr) {
    return fail(windows_error());
  }
  void* base = ::MapViewOfFile(section.get(), FILE_MAP_READ, static_cast<DWORD>(aligned >> 32),
                               static_cast<DWORD>(aligned), total);
  if (base == nullptr) {
    return fail(windows_error());
  }
  mapping.base_ = base;
  mapping.mapped_ = total;
  mapping.data_ = static_cast<const std::uint8_t*>(base) + lead;
  mapping.length_ = static_cast<std::size_t>(length);
  return mapping;
}

}  // namespace brimhold::platform
