#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace brimhold::platform {

// UTF-16 text as UTF-8. NTFS allows names with unpaired surrogates: each is written in the
// three bytes its code point would take (WTF-8), so that such a name comes back whole and its
// file can still be removed.
std::string utf8_from_wide(std::wstring_view text);
// UTF-8 text (WTF-8's unpaired surrogates included) as UTF-16; each ill-formed byte becomes
// U+FFFD.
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
