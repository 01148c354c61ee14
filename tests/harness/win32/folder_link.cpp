#include "harness/folder_link.hpp"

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

bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Runs a program of the Linux side under Wine (which can start one) and waits until `done`
// holds: Wine's handle of a Linux process does not tell when it ends.
bool run_on_linux_side(const wchar_t* program, std::wstring line,
                       bool (*done)(const std::filesystem::path&),
                       const std::filesystem::path& path) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  for (int i = 0; i < 3000; ++i) {
    if (done(path)) {
      return true;
    }
    ::Sleep(10);
  }
  return false;
}

std::wstring quoted_unix_name(const std::filesystem::path& path) {
  const std::string name = unix_name(path);
  if (name.empty()) {
    throw std::runtime_error("no junctions here, and this is not Wine");
  }
  return L"\"" + std::filesystem::path(name).native() + L"\"";
}

// Wine 8 refuses FSCTL_SET_REPARSE_POINT (ERROR_NOT_SUPPORTED), and its CreateSymbolicLinkW
// reports success but makes nothing. A symbolic link made on the Linux side is what Wine shows
// as a reparse point, so there the link is made by the Linux ln.
void make_unix_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::wstring line = L"Z:\\bin\\ln -s " + quoted_unix_name(target) + L" " + quoted_unix_name(link);
  if (!run_on_linux_side(L"Z:\\bin\\ln", std::move(line), is_link, link)) {
    throw std::runtime_error("ln made no folder link");
  }
}

// Nor can Wine remove such a link (DeleteFileW: access denied; RemoveDirectoryW: folder not
// empty), and std::filesystem::remove_all does not come back from a folder holding one: the
// Linux rm removes it.
void remove_unix_folder_link(const std::filesystem::path& link) {
  std::wstring line = L"Z:\\bin\\rm -f " + quoted_unix_name(link);
  run_on_linux_side(
      L"Z:\\bin\\rm", std::move(line),
      [](const std::filesystem::path& path) {
        return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
      },
      link);
}

}  // namespace

FolderLink::FolderLink(const std::filesystem::path& target, const std::filesystem::path& link)
    : link_(link) {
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
    linux_side_ = true;
    linux_side_links = true;
    return;
  }
  if (!made) {
    throw std::runtime_error("FSCTL_SET_REPARSE_POINT failed: " + std::to_string(code));
  }
}

FolderLink::~FolderLink() {
  if (!is_link(link_)) {
    return;
  }
  if (linux_side_) {
    remove_unix_folder_link(link_);
  } else {
    ::RemoveDirectoryW(link_.c_str());
  }
}

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      is_link(link)) {
    return true;
  }
  ::DeleteFileW(link.c_str());
  return false;
}

std::string why_folder_links_stay() {
  if (linux_side_links) {
    return "Wine 8 removes no folder link made on the Linux side (DeleteFileW: access denied, "
           "RemoveDirectoryW: folder not empty); the folder it leads to is left alone";
  }
  return {};
}

}  // namespace brimhold::testing
