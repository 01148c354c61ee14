/*
 * Supplies the messages tests expect from failed file operations on POSIX, where a missing file
 * and a missing folder share one text.
 */
#include "platform/system_texts.hpp"

namespace brimhold::platform::testing {

const SystemTexts& system_texts() {
  static const SystemTexts texts{
      .no_such_file = "No such file or directory",
      .no_such_folder = "No such file or directory",
      .file_exists = "File exists",
      .name_taken = "File exists",
      .lock_held = "Resource temporarily unavailable",
  };
  return texts;
}

}  // namespace brimhold::platform::testing
