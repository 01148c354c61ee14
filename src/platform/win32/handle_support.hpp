#pragma once

// What the Windows side of the platform's engine services shares: handles in and out of the
// portable types, UTF-8 names as UTF-16, long absolute paths, and errors as the system words
// them.

#include <windows.h>
#include <winternl.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform::win32 {

inline HANDLE handle_of(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
inline HANDLE handle_of(const File& file) {
  return handle_of(file.native_handle());
}
inline NativeHandle native_of(HANDLE handle) {
  return reinterpret_cast<NativeHandle>(handle);
}
inline bool is_valid(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The text of a Windows error code, as the system words it.
Error windows_error(DWORD code = ::GetLastError());
// The Windows error code an NTSTATUS stands for.
DWORD dos_code(NTSTATUS status);

// A UTF-8 text as UTF-16; empty for a text that is not valid UTF-8.
std::wstring wide(std::string_view text);
// A UTF-16 text as UTF-8.
std::string narrow(std::wstring_view text);

// The absolute form of `path` with the verbatim prefix (\\?\), so that no length limit or name
// rewriting applies to it.
std::wstring long_path(const std::filesystem::path& path);

// Closes a handle when its owner's scope ends.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() {
    if (is_valid(handle_)) {
      ::CloseHandle(handle_);
    }
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_;
};

}  // namespace brimhold::platform::win32
