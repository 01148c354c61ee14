#include "platform/attributes.hpp"

#include "platform/win32/handle_attributes.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {

bool is_missing_error(unsigned long code) {
  // A drive letter that names nothing and a share that is gone (a disconnected mapped drive)
  // are absent as a missing folder is. A drive without its medium (ERROR_NOT_READY, an empty
  // card reader) is not: the files come back with the card, and reading them as gone would
  // let preferences fall back to their defaults or an installation read as never made.
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY ||
         code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

Result<FileAttributes> attributes_of_handle(HANDLE handle) {
  const DWORD type = ::GetFileType(handle);
  // FILE_TYPE_UNKNOWN is also a valid answer, so only the last error tells a failed call from an
  // unknown type.
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return fail(windows_error());
  }
  if (type != FILE_TYPE_DISK) {
    // Pipes and consoles have no size to ask for and are reported with 0.
    return FileAttributes{FileKind::Other, 0};
  }
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return fail(windows_error());
  }
  FileKind kind = FileKind::Regular;
  // The reparse flag is tested first because a junction carries the directory flag too and would
  // otherwise count as a folder.
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    kind = FileKind::Link;
  } else if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = FileKind::Directory;
  } else if ((basic.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    kind = FileKind::Other;
  }
  return FileAttributes{kind, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart)};
}

Result<std::optional<FileAttributes>> attributes_without_following(
    const std::filesystem::path& path) {
  // Read from the folder entry, never through it: any reparse point (a symbolic link, a
  // junction, a mount point) is a link here.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = ::GetLastError();
    if (is_missing_error(code)) {
      return std::optional<FileAttributes>();
    }
    return fail(windows_error(code));
  }
  FileKind kind = FileKind::Regular;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    kind = FileKind::Link;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = FileKind::Directory;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    kind = FileKind::Other;
  }
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967296 + 5 = 4294967301.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return std::optional<FileAttributes>(FileAttributes{kind, size});
}

Result<FileAttributes> attributes_following(const std::filesystem::path& path) {
  // Backup semantics are what lets CreateFileW open a folder. Without FILE_FLAG_OPEN_REPARSE_POINT
  // a link is followed, and a missing target is an error here, not an empty result.
  UniqueHandle handle(::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    return fail(windows_error());
  }
  return attributes_of_handle(handle.get());
}

}  // namespace brimhold::platform
