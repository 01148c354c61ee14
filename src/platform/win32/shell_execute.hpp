#pragma once

// The shell's "open" of a file or address. The shell needs a single-threaded COM apartment and
// may load extensions that take their time, so each call runs on a thread of its own: never on
// the window's thread, never in an apartment the caller chose.

#include <string>

#include "platform/win32/unique_handle.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

struct ShellRequest {
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
};

// Opens `request.file` and waits for the shell's answer: the started process's handle (null
// when the shell handed the file to a program already running).
Result<UniqueHandle> shell_open(const ShellRequest& request);
// Opens `request.file` without waiting; the caller learns nothing of the answer.
void shell_open_detached(ShellRequest request);

}  // namespace brimhold::platform
