/*
 * Supplies the messages tests expect on Windows, which words a missing file and a missing folder
 * differently, as it does creating over a file and moving onto a taken name. They match an English
 * system only.
 */
#include "platform/system_texts.hpp"

namespace brimhold::platform::testing {

const SystemTexts& system_texts() {
  static const SystemTexts texts{
      .no_such_file = "The system cannot find the file specified.",
      .no_such_folder = "The system cannot find the path specified.",
      .file_exists = "The file exists.",
      .name_taken = "Cannot create a file when that file already exists.",
      .lock_held =
          "The process cannot access the file because another process has locked a "
          "portion of the file.",
      .name_too_long = "The filename, directory name, or volume label syntax is incorrect.",
  };
  return texts;
}

}  // namespace brimhold::platform::testing
