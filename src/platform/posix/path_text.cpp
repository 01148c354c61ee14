/*
 * Paths are plain bytes here, so both directions copy them unchanged and no encoding is checked.
 */
#include "platform/path_text.hpp"

namespace brimhold::platform {

PathForm native_path_form() {
  return PathForm::Posix;
}

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace brimhold::platform
