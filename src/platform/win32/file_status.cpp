/*
 * Reports the kind, size, links, identity and times of an open file, and reads the system clock in
 * the same unit as those times. Handles that are not disk files leave early with only their kind
 * set. File times and both clocks pass through one conversion to nanoseconds since 1970, so their
 * values can be compared directly. Execute permission has no counterpart here: setting it does
 * nothing, and the permission check accepts every file.
 */
#include "platform/file_status.hpp"

#include <cstring>

#include "platform/win32/nt_files.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// 100-nanosecond steps since 1601 as nanoseconds since 1970.
std::uint64_t unix_nanoseconds(LARGE_INTEGER time) {
  constexpr std::int64_t EPOCH_DIFFERENCE = 116444736000000000LL;
  const std::int64_t since_1970 = time.QuadPart - EPOCH_DIFFERENCE;
  // The result is unsigned, so times before 1970 become 0; 10,000,000 steps after it give
  // 1,000,000,000.
  return since_1970 < 0 ? 0 : static_cast<std::uint64_t>(since_1970) * 100;
}

std::uint64_t unix_nanoseconds(FILETIME time) {
  LARGE_INTEGER value{};
  value.LowPart = time.dwLowDateTime;
  value.HighPart = static_cast<LONG>(time.dwHighDateTime);
  return unix_nanoseconds(value);
}

}  // namespace

Result<FileStatus> file_status(const File& file) {
  const HANDLE handle = handle_of(file);
  FileStatus status;
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    // An unknown type can also be a valid answer; only the last error tells it from a failure.
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
      return fail(windows_error());
    }
    status.kind = FileKind::Other;
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Queried separately because BY_HANDLE_FILE_INFORMATION has no ChangeTime.
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof(times))) {
    return fail(windows_error());
  }
  // Tested before the directory bit, since a junction carries both.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status.kind = FileKind::Link;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = FileKind::Directory;
  } else {
    status.kind = FileKind::Regular;
  }
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.links = info.nNumberOfLinks;
  status.executable = false;
  status.identity.volume = info.dwVolumeSerialNumber;
  status.identity.file = {
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
  // Where the file system offers the 128-bit id, it replaces volume and index together; otherwise
  // the 64-bit index above stays, with no error.
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof(id))) {
    status.identity.volume = id.VolumeSerialNumber;
    std::memcpy(status.identity.file.data(), &id.FileId, sizeof(status.identity.file));
  }
  status.modified_ns = unix_nanoseconds(times.LastWriteTime);
  status.changed_ns = unix_nanoseconds(times.ChangeTime);
  return status;
}

Status set_executable(const File&, bool) {
  return {};  // Windows files carry no execute permission
}

std::uint64_t file_clock_now_ns() {
  // The system time file systems stamp changes with, in 100-nanosecond steps since 1601.
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return unix_nanoseconds(now);
}

// Finer than the tick-based clock above, so it can read slightly later at the same moment.
std::uint64_t precise_clock_now_ns() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return unix_nanoseconds(now);
}

bool has_permissions_of(const FileStatus&, bool) {
  return true;
}

}  // namespace brimhold::platform
