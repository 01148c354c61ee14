/*
 * Maps a range of a file read-only into memory and unmaps it again; the offset given to map_view
 * must be a multiple of view_alignment(), or mapping fails.
 */
#include "platform/file_mapping.hpp"

#include "platform/win32/nt_files.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {

void FileMapping::unmap() noexcept {
  ::UnmapViewOfFile(base_);
}

std::uint64_t FileMapping::view_alignment() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return static_cast<std::uint64_t>(info.dwAllocationGranularity);
}

Result<void*> FileMapping::map_view(const File& file, std::uint64_t offset, std::size_t bytes) {
  // The mapping object lives on in the view; its own handle goes at once.
  UniqueHandle section(
      ::CreateFileMappingW(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr));
  // The zero sizes above mean the file's current length, so an empty file ends here with an error.
  if (section.get() == nullptr) {
    return fail(windows_error());
  }
  // The offset travels as two halves: 0x100010000 goes in as 1 and 0x10000.
  void* base = ::MapViewOfFile(section.get(), FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset), bytes);
  if (base == nullptr) {
    return fail(windows_error());
  }
  return base;
}

}  // namespace brimhold::platform
