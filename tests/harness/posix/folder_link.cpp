/*
 * Makes folder and file links as symbolic links, which a FolderLink removes again on destruction.
 */
#include "harness/folder_link.hpp"

namespace brimhold::testing {

FolderLink::FolderLink(const std::filesystem::path& target, const std::filesystem::path& link)
    : link_(link) {
  std::filesystem::create_directory_symlink(target, link);
}

FolderLink::~FolderLink() {
  std::error_code ignored;
  // symlink_status examines the link itself, so a real folder now at that path is left in place.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(link_, ignored))) {
    std::filesystem::remove(link_, ignored);
  }
}

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  return true;
}

std::string why_folder_links_stay() {
  return {};
}

}  // namespace brimhold::testing
