#include "platform/lock.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::platform {

Status lock_exclusive_now(const File& file) {
  // The lock belongs to this handle: a second handle of this very process is refused as well,
  // and closing the handle (or the end of the process) releases it. The whole file, however
  // long it grows, is covered.
  OVERLAPPED from_start{};
  if (!::LockFileEx(reinterpret_cast<HANDLE>(file.native_handle()),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &from_start)) {
    return fail(windows_error());
  }
  return {};
}

}  // namespace brimhold::platform
