#include "platform/browser.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

#include <shellapi.h>

namespace brimhold::platform {

Status open_in_browser(const std::string& address) {
  const std::wstring wide = wide_from_utf8(address);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // No message box of the shell's own: a failure comes back with its reason.
  request.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  request.lpVerb = L"open";
  request.lpFile = wide.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&request)) {
    return fail(windows_error());
  }
  return {};
}

}  // namespace brimhold::platform
