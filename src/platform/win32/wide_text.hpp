#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace brimhold::platform {

// UTF-16 text as UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
// UTF-8 text as UTF-16; each ill-formed part becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// The text to hand the system for `path`. An absolute path too long for the classic limit is
// made whole (the system's own lexical rules resolve "." and ".." and turn "/" into "\") and
// given the verbatim prefix, so that paths beyond 260 characters work; anything else is passed
// as it is.
std::wstring system_path(const std::filesystem::path& path);

// The system's wording for a Windows error code (GetLastError() by default).
Error windows_error(unsigned long code);
Error windows_error();

}  // namespace brimhold::platform
