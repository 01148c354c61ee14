/*
 * Converts text between UTF-16 and UTF-8, prepares paths for Windows calls and turns Windows error
 * codes into Error values. Both conversions are written by hand because unpaired surrogates have
 * to survive them, which a strict converter would refuse or replace. The path and error functions
 * hold no state, but windows_error() without a code depends on the thread's last error and so has
 * to run straight after the call that failed.
 */
#include "platform/win32/wide_text.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/win32/windows.hpp"

namespace brimhold::platform {
namespace {

// Windows' own limit for a path without the verbatim prefix, with the room a folder needs for
// a file name of 8.3 form below it.
constexpr std::size_t CLASSIC_LIMIT = MAX_PATH - 12;

bool starts_with_prefix(std::wstring_view text) {
  return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\") ||
         text.starts_with(L"\\??\\");
}

}  // namespace

std::string utf8_from_wide(std::wstring_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = static_cast<char16_t>(text[i]);
    const bool lead = code >= 0xD800 && code <= 0xDBFF;
    if (lead && i + 1 < text.size()) {
      const char32_t next = static_cast<char16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The second unit is skipped below, as it has been used.
        code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    // An unpaired surrogate is written as its own three bytes (WTF-8), as any code point is.
    if (code < 0x80) {
      result.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (code >> 6)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (code >> 12)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (code >> 18)));
      result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return result;
}

namespace {

// The code point of the well-formed sequence at the start of `text` (unpaired surrogates in
// their WTF-8 form included) and its length; length 0 when ill-formed.
std::pair<char32_t, std::size_t> decode_one(std::string_view text) {
  // `text` must not be empty, because the first byte is read unchecked; the loop in wide_from_utf8
  // ensures that. Later bytes are checked against the end, so a sequence cut short counts as
  // ill-formed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (byte(i) & 0xC0) == 0x80;
  };
  const unsigned char first = byte(0);
  if (first < 0x80) {
    return {first, 1};
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t smallest = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2;
    code = first & 0x1F;
    smallest = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
    code = first & 0x0F;
    smallest = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
    code = first & 0x07;
    smallest = 0x10000;
  } else {
    return {0, 0};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!continuation(i)) {
      return {0, 0};
    }
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Refuses overlong forms and values past the end of Unicode: C0 80 decodes to 0, below the
  // smallest two-byte value 0x80, and F4 90 80 80 to 0x110000. Surrogates, such as ED A0 80 for
  // 0xD800, pass on purpose.
  if (code < smallest || code > 0x10FFFF) {
    return {0, 0};
  }
  return {code, length};
}

}  // namespace

std::wstring wide_from_utf8(std::string_view text) {
  std::wstring result;
  result.reserve(text.size());
  while (!text.empty()) {
    const auto [code, length] = decode_one(text);
    if (length == 0) {
      result.push_back(L'\xFFFD');
      // Only one byte is dropped, so decoding resumes at the next one: E2 82 41 gives U+FFFD twice
      // and then "A".
      text.remove_prefix(1);
      continue;
    }
    if (code >= 0x10000) {
      // The reverse of the pairing in utf8_from_wide: 0x1F600 less 0x10000 is 0xF600, whose upper
      // bits give D83D and lower ten bits DE00.
      result.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
      result.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      result.push_back(static_cast<wchar_t>(code));
    }
    text.remove_prefix(length);
  }
  return result;
}

std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.size() < CLASSIC_LIMIT || starts_with_prefix(text) || !path.is_absolute()) {
    return text;
  }
  // With no buffer, the call returns the size needed including the terminator; the second call
  // returns the length without it. A second result of `needed` or more therefore means the text
  // did not fit, and the original path is used.
  const DWORD needed = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return text;
  }
  std::wstring full(needed, L'\0');
  const DWORD written = ::GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) {
    return text;
  }
  full.resize(written);
  // A network path takes another form: "\\server\share\x" becomes "\\?\UNC\server\share\x", its
  // two leading backslashes replaced.
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

Error windows_error(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, which has to be given back with LocalFree. Inserts are
  // ignored because no arguments are passed for placeholders such as %1.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) {
    text.assign(buffer, length);
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  // System messages usually end in a line break, which would split an error chain meant for one
  // line.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    // An HRESULT (a certificate engine's CERT_E_ code, say) reads as Microsoft writes it.
    if ((code & 0x80000000UL) != 0) {
      return Error(fmt::format("Windows error 0x{:08x}", code));
    }
    return Error("Windows error " + std::to_string(code));
  }
  return Error(utf8_from_wide(text));
}

Error windows_error() {
  return windows_error(::GetLastError());
}

}  // namespace brimhold::platform
