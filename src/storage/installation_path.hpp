#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "support/error.hpp"

namespace brimhold {

// An installation path's UTF-8 text must be shorter than this many bytes.
inline constexpr std::size_t INSTALL_PATH_LENGTH_LIMIT = 150;

// The rules a chosen folder must pass on Windows, decided from the written path alone (UTF-8
// text): no NUL character, absolute with a drive letter, no "." or ".." component, not a drive
// root, not a network, device or verbatim path, and shorter than INSTALL_PATH_LENGTH_LIMIT bytes.
Status validate_windows_installation_path_form(std::string_view path);

// The chosen folder as the installation root, unchanged, or the first rule it breaks, in the
// system's own path form: the rules above on Windows; elsewhere no NUL character, absolute, no
// "." or ".." component, not the file-system root and shorter than INSTALL_PATH_LENGTH_LIMIT
// bytes of UTF-8. Then no link may lead to it. Only the link check looks at the disk.
Result<std::filesystem::path> validate_installation_path(const std::filesystem::path& path);

}  // namespace brimhold
