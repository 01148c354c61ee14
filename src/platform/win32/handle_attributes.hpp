#pragma once

#include "platform/attributes.hpp"
#include "platform/win32/windows.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// Kind and size of what an open handle refers to. A handle opened on a reparse point itself
// (FILE_FLAG_OPEN_REPARSE_POINT) shows it as a link.
Result<FileAttributes> attributes_of_handle(HANDLE handle);

// Whether a Windows error code means that nothing exists at a path (the file, or a folder on
// the way, is missing, or a file stands where a folder should be).
bool is_missing_error(unsigned long code);

}  // namespace brimhold::platform
