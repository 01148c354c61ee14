#include "platform/permissions.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::platform {

Result<bool> may_execute(const std::filesystem::path& path) {
  // Windows files carry no execute permission of their own; the file must still be there.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) {
    return fail(windows_error());
  }
  return true;
}

}  // namespace brimhold::platform
