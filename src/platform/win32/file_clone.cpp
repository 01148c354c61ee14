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

// Whether DUPLICATE_EXTENTS_TO_FILE failed only because these files or ranges cannot share
// clusters.
bool is_refusal(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_INVALID_PARAMETER || error == TOO_MANY_BLOCK_REFERENCES;
}

// The cluster size both files' volume clones in, or 0 where the two cannot share clusters:
// block cloning works within one volume that offers it (ReFS, a Dev Drive).
Result<std::uint64_t> shared_cluster_bytes(const File& source, const File& target) {
  auto from = volume_facts(handle_of(source));
  if (!from) {
    return fail(std::move(from.error()));
  }
  auto to = volume_facts(handle_of(target));
  if (!to) {
    return fail(std::move(to.error()));
  }
  if (!from->block_cloning || !to->block_cloning || from->serial != to->serial) {
    return 0;
  }
  return from->cluster_bytes;
}

Result<std::uint64_t> size_of(const File& file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(file), &size)) {
    return fail(windows_error());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status set_size(const File& file, std::uint64_t bytes) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (!::SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof(end))) {
    return fail(windows_error());
  }
  return {};
}

// Clones [source_offset, + bytes) to target_offset in steps the volume accepts; the target
// already reaches past the range. False when the first step is refused.
Result<bool> duplicate_extents(const File& source, std::uint64_t source_offset, const File& target,
                               std::uint64_t target_offset, std::uint64_t bytes) {
  for (std::uint64_t done = 0; done < bytes; done += CLONE_STEP_BYTES) {
    DuplicateExtents extents{};
    extents.source = handle_of(source);
    extents.source_offset.QuadPart = static_cast<LONGLONG>(source_offset + done);
    extents.target_offset.QuadPart = static_cast<LONGLONG>(target_offset + done);
    extents.bytes.QuadPart = static_cast<LONGLONG>(std::min(CLONE_STEP_BYTES, bytes - done));
    DWORD returned = 0;
    if (!::DeviceIoControl(handle_of(target), DUPLICATE_EXTENTS_TO_FILE, &extents, sizeof(extents),
                           nullptr, 0, &returned, nullptr)) {
      const DWORD error = ::GetLastError();
      if (done == 0 && is_refusal(error)) {
        return false;
      }
      return fail(windows_error(error));
    }
  }
  return true;
}

}  // namespace

Result<bool> clone_file(const File& source, const File& target) {
  auto cluster = shared_cluster_bytes(source, target);
  if (!cluster) {
    return fail(std::move(cluster.error()));
  }
  if (*cluster == 0) {
    return false;
  }
  auto bytes = size_of(source);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  if (*bytes == 0) {
    return true;
  }
  // The clone's ranges are whole clusters: the target takes its final size first, and the last
  // range is rounded up to a cluster (it ends at the source's end of file).
  if (Status sized = set_size(target, *bytes); !sized) {
    return fail(std::move(sized.error()));
  }
  const std::uint64_t rounded = (*bytes + *cluster - 1) / *cluster * *cluster;
  auto cloned = duplicate_extents(source, 0, target, 0, rounded);
  if (cloned && !*cloned) {
    if (Status emptied = set_size(target, 0); !emptied) {
      return fail(std::move(emptied.error()));
    }
  }
  return cloned;
}

Result<std::uint64_t> clone_block_bytes(const File& file) {
  auto facts = volume_facts(handle_of(file));
  if (!facts) {
    return fail(std::move(facts.error()));
  }
  return facts->block_cloning ? facts->cluster_bytes : 0;
}

Result<bool> clone_range(const File& source, std::uint64_t source_offset, const File& target,
                         std::uint64_t target_offset, std::uint64_t bytes) {
  if (bytes == 0) {
    return true;
  }
  auto cluster = shared_cluster_bytes(source, target);
  if (!cluster) {
    return fail(std::move(cluster.error()));
  }
  if (*cluster == 0 || source_offset % *cluster != 0 || target_offset % *cluster != 0 ||
      bytes % *cluster != 0) {
    return false;
  }
  // The target range must lie inside the target's end of file before clusters are cloned into it.
  auto size = size_of(target);
  if (!size) {
    return fail(std::move(size.error()));
  }
  const bool grows = *size < target_offset + bytes;
  if (grows) {
    if (Status sized = set_size(target, target_offset + bytes); !sized) {
      return fail(std::move(sized.error()));
    }
  }
  auto cloned = duplicate_extents(source, source_offset, target, target_offset, bytes);
  if (cloned && !*cloned && grows) {
    if (Status restored = set_size(target, *size); !restored) {
      return fail(std::move(restored.error()));
    }
  }
  return cloned;
}

}  // namespace brimhold::platform
