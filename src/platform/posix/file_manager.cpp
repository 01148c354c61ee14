/*
 * Passes the folder's path to xdg_open and returns its status unchanged.
 */
#include "platform/file_manager.hpp"

#include "platform/posix/xdg_open.hpp"

namespace brimhold::platform {

Status show_folder(const std::filesystem::path& folder) {
  return xdg_open(folder.string());
}

}  // namespace brimhold::platform
