/*
 * Maps native NTSTATUS codes to Windows error codes through RtlNtStatusToDosError.
 */
#include "platform/win32/nt_files.hpp"

namespace brimhold::platform {

DWORD dos_code(NTSTATUS status) {
  return ::RtlNtStatusToDosError(status);
}

}  // namespace brimhold::platform
