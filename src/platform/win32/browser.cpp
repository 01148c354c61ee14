#include "platform/browser.hpp"

#include "platform/win32/shell_execute.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {

Status open_in_browser(const std::string& address) {
  // The shell may take its time (it starts the browser, or asks which one to use): the window
  // that asked goes on drawing meanwhile.
  shell_open_detached(
      ShellRequest{.file = wide_from_utf8(address), .parameters = {}, .directory = {}});
  return {};
}

}  // namespace brimhold::platform
