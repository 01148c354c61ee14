/*
 * Links to a folder with a directory symlink; a failure returns false and puts the system's
 * message in `why`.
 */
#include <system_error>

#include "support/folder_link.hpp"

namespace brimhold::testing {

bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target,
                      std::string& why) {
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  if (error) {
    why = error.message();
    return false;
  }
  return true;
}

}  // namespace brimhold::testing
