#include "platform/folder_lock.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::platform {

// Folders take no byte-range locks; the sharing rules of open handles do the work instead. The
// holder opens the folder with the right to add entries and shares it with readers only: a
// second holder asks for that right as well and is refused with a sharing violation, while a
// program that opens the folder to list or read it shares it with the holder.
Result<std::optional<FolderLock>> lock_folder_now(const std::filesystem::path& folder) {
  HANDLE handle = ::CreateFileW(system_path(folder).c_str(), FILE_ADD_FILE | FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      return std::optional<FolderLock>();
    }
    return fail(windows_error(code));
  }
  return std::optional<FolderLock>(FolderLock(File(reinterpret_cast<NativeHandle>(handle))));
}

}  // namespace brimhold::platform
