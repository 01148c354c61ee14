#include "support/folder_link.hpp"

// windows.h first: the device-control header builds on its types.
#include "platform/win32/windows.hpp"

#include <winioctl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimhold::testing {
namespace {

constexpr DWORD MOUNT_POINT_TAG = IO_REPARSE_TAG_MOUNT_POINT;

// The mount-point reparse buffer: the header, then the substitute and print names, each ended
// by a NUL unit.
std::vector<std::byte> junction_data(const std::wstring& substitute, const std::wstring& print) {
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // Tag (4), data length (2), reserved (2), four name offsets and lengths (2 each), names.
  const std::size_t header = 8;
  const std::size_t fields = 8;
  std::vector<std::byte> data(header + fields + names);
  const auto put16 = [&](std::size_t at, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(data.data() + at, &v, sizeof v);
  };
  std::memcpy(data.data(), &MOUNT_POINT_TAG, sizeof MOUNT_POINT_TAG);
  put16(4, fields + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(data.data() + header + fields, substitute.c_str(),
              (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data() + header + fields + (substitute.size() + 1) * sizeof(wchar_t),
              print.c_str(), (print.size() + 1) * sizeof(wchar_t));
  return data;
}

}  // namespace

void make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directory(link);
  HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open the folder for a junction");
  }
  const std::wstring print = target.native();
  auto data = junction_data(L"\\??\\" + print, print);
  DWORD returned = 0;
  const BOOL made =
      ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                        static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
  const DWORD code = ::GetLastError();
  ::CloseHandle(folder);
  if (!made) {
    throw std::runtime_error("FSCTL_SET_REPARSE_POINT failed: " + std::to_string(code));
  }
}

}  // namespace brimhold::testing
