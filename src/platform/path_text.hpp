#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brimhold::platform {

// How this system writes absolute paths: from the one root "/" (POSIX systems), or from a
// drive letter, a network share or a device (Windows).
enum class PathForm : std::uint8_t { Posix, Windows };
PathForm native_path_form();

// The path's text as UTF-8. Where paths are UTF-16 (Windows), each unpaired surrogate becomes
// U+FFFD; where they are bytes (POSIX systems), the bytes are given as they are.
std::string path_text(const std::filesystem::path& path);

// The path whose text is `text` in UTF-8 (on Windows an ill-formed part becomes U+FFFD; on POSIX
// systems the bytes are taken as they are).
std::filesystem::path path_from_text(std::string_view text);

}  // namespace brimhold::platform
