/*
 * Makes folder links as directory symbolic links, and reports no obstacle to removing them.
 */
#include "support/folder_link.hpp"

namespace brimhold::testing {

void make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directory_symlink(target, link);
}

std::string why_folder_links_stay() {
  return {};
}

}  // namespace brimhold::testing
