/*
 * Holds the Linux error texts for common file failures, built once on first use; fields share a
 * text where one errno covers both cases.
 */
#include "harness/system_texts.hpp"

namespace brimhold::testing {

const SystemTexts& system_texts() {
  static const SystemTexts texts{
      .no_such_file = "No such file or directory",
      .no_such_folder = "No such file or directory",
      .file_exists = "File exists",
      .name_taken = "File exists",
      .folder_in_the_way = "Is a directory",
      .no_working_folder = "No such file or directory",
      .lock_held = "Resource temporarily unavailable",
  };
  return texts;
}

}  // namespace brimhold::testing
