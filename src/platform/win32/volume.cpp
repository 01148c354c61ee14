/*
 * Answers questions about the volume a path lies on: the room left for this user, the largest file
 * it takes, and whether it is read-only. The free-space query works on the path itself, while the
 * other two first get the volume's root from GetVolumePathNameW and pass that to
 * GetVolumeInformationW. A system call that fails for good comes back as an Error in the system's
 * wording.
 */
#include "platform/volume.hpp"

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::platform {

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
  // The bytes this user may still write, quotas included.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(system_path(path).c_str(), &available, nullptr, nullptr)) {
    // Saved at once, since later system calls may overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    // The system asks for a folder; a file's volume is its folder's.
    if (code != ERROR_DIRECTORY || !path.has_parent_path()) {
      return fail(windows_error(code));
    }
    if (!::GetDiskFreeSpaceExW(system_path(path.parent_path()).c_str(), &available, nullptr,
                               nullptr)) {
      return fail(windows_error());
    }
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

Result<std::optional<std::uint64_t>> largest_file_size(const std::filesystem::path& path) {
  const std::wstring name = system_path(path);
  // Sized from the path, so that a path beyond MAX_PATH still has room for its root, a closing
  // backslash and the terminator.
  std::wstring root(name.size() + 2, L'\0');
  if (!::GetVolumePathNameW(name.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return fail(windows_error());
  }
  // Drops the unused rest of the buffer: a path of 20 units gets 22, of which the root "C:\" keeps
  // 3.
  root.resize(std::wcslen(root.c_str()));
  wchar_t file_system[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, file_system,
                               MAX_PATH + 1)) {
    return fail(windows_error());
  }
  const std::wstring_view kind(file_system);
  if (kind == L"FAT" || kind == L"FAT32") {
    return std::optional<std::uint64_t>(FAT_LARGEST_FILE);
  }
  // An empty value is a success: the file system is neither FAT nor FAT32, so no limit is
  // reported.
  return std::optional<std::uint64_t>();
}

Result<bool> is_read_only_volume(const std::filesystem::path& path) {
  const std::wstring wide = system_path(path);
  std::wstring root(MAX_PATH + 1, L'\0');
  if (!::GetVolumePathNameW(wide.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return fail(windows_error());
  }
  DWORD flags = 0;
  if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    return fail(windows_error());
  }
  return (flags & FILE_READ_ONLY_VOLUME) != 0;
}

}  // namespace brimhold::platform
