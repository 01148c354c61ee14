/*
 * Links to a folder with a junction, a directory carrying a mount-point reparse point. It creates
 * an empty directory, opens the directory itself, builds the reparse data in a buffer and attaches
 * it with DeviceIoControl. If a step after the creation fails, the directory is removed again.
 */
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <system_error>
#include <vector>

#include "support/folder_link.hpp"

namespace brimhold::testing {
namespace {

// The mount-point layout of a reparse point's data (REPARSE_DATA_BUFFER in the driver kit).
struct MountPointHeader {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  // Offsets and lengths are in bytes, and offsets count from the end of this header, where the
  // names begin.
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};
// tag, data_length and reserved take 4 + 2 + 2 bytes, which data_length does not count.
constexpr std::size_t REPARSE_HEADER_BYTES = 8;

// Call it right after the failure, before another Win32 call can overwrite the error code.
std::string last_error_text() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

}  // namespace

bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target,
                      std::string& why) {
  const std::wstring print = std::filesystem::absolute(target).lexically_normal().native();
  const std::wstring substitute = L"\\??\\" + print;
  if (!::CreateDirectoryW(link.c_str(), nullptr)) {
    why = "CreateDirectoryW: " + last_error_text();
    return false;
  }
  // Opening a directory requires backup semantics; the other flag addresses the link itself, not
  // its target.
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why = "CreateFileW: " + last_error_text();
    ::RemoveDirectoryW(link.c_str());
    return false;
  }
  // Both names keep a terminator. For `C:\t`, 4 and 8 characters give (9 + 5) * 2 = 28 bytes,
  // data_length 16 - 8 + 28 = 36 and print_offset 18.
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(MountPointHeader) + names);
  MountPointHeader header{};
  header.tag = IO_REPARSE_TAG_MOUNT_POINT;
  header.data_length = static_cast<WORD>(sizeof(MountPointHeader) - REPARSE_HEADER_BYTES + names);
  header.substitute_offset = 0;
  header.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  header.print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  header.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data(), &header, sizeof(header));
  std::memcpy(buffer.data() + sizeof(header), substitute.c_str(),
              (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + sizeof(header) + header.print_offset, print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const bool made =
      ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
  if (!made) {
    why = "FSCTL_SET_REPARSE_POINT: " + last_error_text();
  }
  ::CloseHandle(handle);
  // Comes after the handle is closed, because it was opened without sharing and would block the
  // removal.
  if (!made) {
    ::RemoveDirectoryW(link.c_str());
  }
  return made;
}

}  // namespace brimhold::testing
