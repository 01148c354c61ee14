#pragma once

// What the folder handles and the other file services of the engine share on Windows: handles
// in and out of the portable type, and NTSTATUS codes as Windows error codes.

// clang-format off
#include "platform/win32/windows.hpp"  // windows.h before the native API's header
#include <winternl.h>
// clang-format on

#include "platform/file.hpp"

namespace brimhold::platform {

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

// The Windows error code an NTSTATUS stands for.
DWORD dos_code(NTSTATUS status);

}  // namespace brimhold::platform
