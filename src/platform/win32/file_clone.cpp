#include "platform/file_clone.hpp"

#include <algorithm>
#include <cstdint>

// clang-format off
#include "platform/win32/nt_files.hpp"  // windows.h before winioctl.h
#include <winioctl.h>
// clang-format on
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// Block cloning as Microsoft documents it; the MinGW headers do not name it yet.
constexpr DWORD SUPPORTS_BLOCK_REFCOUNTING = 0x08000000;  // FILE_SUPPORTS_BLOCK_REFCOUNTING
constexpr DWORD DUPLICATE_EXTENTS_TO_FILE =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_DATA);
constexpr DWORD TOO_MANY_BLOCK_REFERENCES = 347;  // ERROR_BLOCK_TOO_MANY_REFERENCES
struct DuplicateExtents {
  HANDLE source;
  LARGE_INTEGER source_offset;
  LARGE_INTEGER target_offset;
  LARGE_INTEGER bytes;
};

// One request clones at most this much; ReFS refuses ranges of 4 GiB and more.
constexpr std::uint64_t CLONE_STEP_BYTES = std::uint64_t{1} << 30;

struct VolumeFacts {
  bool block_cloning = false;
  std::uint32_t serial = 0;
  std::uint64_t cluster_bytes = 0;
};

Result<VolumeFacts> volume_facts(HANDLE file) {
  VolumeFacts facts;
  DWORD serial = 0;
  DWORD flags = 0;
  if (!::GetVolumeInformationByHandleW(file, nullptr, 0, &serial, nullptr, &flags, nullptr, 0)) {
    return fail(windows_error());
  }
  facts.block_cloning = (flags & SUPPORTS_BLOCK_REFCOUNTING) != 0;
  facts.serial = serial;
  FILE_FS_SIZE_INFORMATION sizes{};
  IO_STATUS_BLOCK io{};
  if (facts.block_cloning &&
      ::NtQueryVolumeInformationFile(
          file, &io, &sizes, sizeof(sizes),
          static_cast<FS_INFORMATION_CLASS>(3 /* FileFsSizeInformation */)) >= 0) {
    facts.cluster_bytes =
        static_cast<std::uint64_t>(sizes.SectorsPerAllocationUnit) * sizes.BytesPerSector;
  }
  return facts;
}

}  // namespace

Result<bool> clone_file(const File& source, const File& target) {
  auto from = volume_facts(handle_of(source));
  if (!from) {
    return fail(std::move(from.error()));
  }
  auto to = volume_facts(handle_of(target));
  if (!to) {
    return fail(std::move(to.error()));
  }
  // Block cloning works within one volume that offers it (ReFS, a Dev Drive).
  if (!from->block_cloning || !to->block_cloning || from->serial != to->serial ||
      from->cluster_bytes == 0) {
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(source), &size)) {
    return fail(windows_error());
  }
  const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
  if (bytes == 0) {
    return true;
  }
  // The clone's ranges are whole clusters: the target takes its final size first, and the last
  // range is rounded up to a cluster (it ends at the source's end of file).
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile = size;
  if (!::SetFileInformationByHandle(handle_of(target), FileEndOfFileInfo, &end, sizeof(end))) {
    return fail(windows_error());
  }
  const std::uint64_t cluster = from->cluster_bytes;
  const std::uint64_t rounded = (bytes + cluster - 1) / cluster * cluster;
  for (std::uint64_t at = 0; at < rounded; at += CLONE_STEP_BYTES) {
    DuplicateExtents extents{};
    extents.source = handle_of(source);
    extents.source_offset.QuadPart = static_cast<LONGLONG>(at);
    extents.target_offset.QuadPart = static_cast<LONGLONG>(at);
    extents.bytes.QuadPart = static_cast<LONGLONG>(std::min(CLONE_STEP_BYTES, rounded - at));
    DWORD returned = 0;
    if (!::DeviceIoControl(handle_of(target), DUPLICATE_EXTENTS_TO_FILE, &extents, sizeof(extents),
                           nullptr, 0, &returned, nullptr)) {
      const DWORD error = ::GetLastError();
      if (at == 0 && (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
                      error == TOO_MANY_BLOCK_REFERENCES)) {
        end.EndOfFile.QuadPart = 0;
        if (!::SetFileInformationByHandle(handle_of(target), FileEndOfFileInfo, &end,
                                          sizeof(end))) {
          return fail(windows_error());
        }
        return false;
      }
      return fail(windows_error(error));
    }
  }
  return true;
}

}  // namespace brimhold::platform
