#include "harness/system_texts.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::testing {

// The system's own wording of the error each failure must carry (Wine words them differently
// from Windows).
const SystemTexts& system_texts() {
  const auto text = [](DWORD code) { return platform::windows_error(code).text(); };
  static const SystemTexts texts{
      .no_such_file = text(ERROR_FILE_NOT_FOUND),
      .no_such_folder = text(ERROR_PATH_NOT_FOUND),
      .file_exists = text(ERROR_FILE_EXISTS),
      .name_taken = text(ERROR_ALREADY_EXISTS),
      .folder_in_the_way = text(ERROR_ACCESS_DENIED),
      .no_working_folder = text(ERROR_DIRECTORY),
      .lock_held = text(ERROR_LOCK_VIOLATION),
  };
  return texts;
}

}  // namespace brimhold::testing
