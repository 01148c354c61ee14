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

// Whether a link was made on the Linux side.
bool linux_side_links = false;

// Wine's name of a Windows path on the Linux side, or empty when this is not Wine.
std::string unix_name(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto convert = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) {
    return {};
  }
  char* name = convert(path.c_str());
  if (name == nullptr) {
    return {};
  }
  std::string text(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

// Wine 8 refuses FSCTL_SET_REPARSE_POINT (ERROR_NOT_SUPPORTED), and its CreateSymbolicLinkW
// reports success but makes nothing. A symbolic link made on the Linux side is what Wine shows
// as a reparse point, so there the link is made by the Linux ln, which Wine can start.
void make_unix_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  const std::string from = unix_name(target);
  const std::string to = unix_name(link);
  if (from.empty() || to.empty()) {
    throw std::runtime_error("no junctions here, and this is not Wine");
  }
  std::wstring line = L"Z:\\bin\\ln -s \"" + std::filesystem::path(from).native() + L"\" \"" +
                      std::filesystem::path(to).native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
    throw std::runtime_error("cannot start ln");
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  // Wine's handle of a Linux process does not tell when it ends: the link is waited for.
  for (int i = 0; i < 3000; ++i) {
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return;
    }
    ::Sleep(10);
  }
  throw std::runtime_error("ln made no folder link");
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
  if (!made && code == ERROR_NOT_SUPPORTED) {
    if (!::RemoveDirectoryW(link.c_str())) {
      throw std::runtime_error("cannot remove the folder meant for a junction: " +
                               std::to_string(::GetLastError()));
    }
    make_unix_folder_link(target, link);
    linux_side_links = true;
    return;
  }
  if (!made) {
    throw std::runtime_error("FSCTL_SET_REPARSE_POINT failed: " + std::to_string(code));
  }
}

std::string why_folder_links_stay() {
  if (linux_side_links) {
    return "Wine 8 removes no folder link made on the Linux side (DeleteFileW: access denied, "
           "RemoveDirectoryW: folder not empty); the folder it leads to is left alone";
  }
  return {};
}

}  // namespace brimhold::testing
