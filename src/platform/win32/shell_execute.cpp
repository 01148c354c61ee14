#include "platform/win32/shell_execute.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <thread>
#include <utility>

#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// The system's error code, or NO_ERROR with the process handle.
struct ShellAnswer {
  DWORD error = NO_ERROR;
  UniqueHandle process;
};

ShellAnswer open_in_apartment(const ShellRequest& request) {
  const HRESULT joined =
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No message box of the shell's own: a failure comes back with its reason. The process
  // handle is kept, and the call returns only once the shell has done its part.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = request.file.c_str();
  info.lpParameters = request.parameters.empty() ? nullptr : request.parameters.c_str();
  info.lpDirectory = request.directory.empty() ? nullptr : request.directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  ShellAnswer answer;
  if (::ShellExecuteExW(&info)) {
    answer.process.reset(info.hProcess);
  } else {
    answer.error = ::GetLastError();
  }
  if (SUCCEEDED(joined)) {
    ::CoUninitialize();
  }
  return answer;
}

}  // namespace

Result<UniqueHandle> shell_open(const ShellRequest& request) {
  ShellAnswer answer;
  try {
    std::thread worker([&] { answer = open_in_apartment(request); });
    worker.join();
  } catch (const std::system_error&) {
    return fail(windows_error(ERROR_NOT_ENOUGH_MEMORY));
  }
  if (answer.error != NO_ERROR) {
    return fail(windows_error(answer.error));
  }
  return std::move(answer.process);
}

void shell_open_detached(ShellRequest request) {
  try {
    std::thread([request = std::move(request)] { (void)open_in_apartment(request); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the address stays unopened, as when the shell refuses it.
  }
}

}  // namespace brimhold::platform
