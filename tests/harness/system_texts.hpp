#pragma once

#include <string>

namespace brimhold::testing {

// How this system words the failures the tests provoke.
struct SystemTexts {
  // Opening a file that does not exist.
  std::string no_such_file;
  // Opening a file below a folder that does not exist.
  std::string no_such_folder;
  // Creating a file under a taken name.
  std::string file_exists;
  // Creating a folder, or moving an entry, to a taken name.
  std::string name_taken;
  // Moving a file over a folder.
  std::string folder_in_the_way;
  // Starting a program in a working folder that does not exist.
  std::string no_working_folder;
  // Taking a lock another handle holds.
  std::string lock_held;
};

const SystemTexts& system_texts();

}  // namespace brimhold::testing
