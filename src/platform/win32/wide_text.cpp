#include "platform/win32/wide_text.hpp"

#include <fmt/format.h>

#include <climits>

#include "platform/win32/windows.hpp"

namespace brimhold::platform {
namespace {

// Texts longer than an int can count are not handed to the conversions; no path or message
// comes near that.
bool fits_int(std::size_t size) {
  return size <= static_cast<std::size_t>(INT_MAX);
}

// Windows' own limit for a path without the verbatim prefix, with the room a folder needs for
// a file name of 8.3 form below it.
constexpr std::size_t CLASSIC_LIMIT = MAX_PATH - 12;

bool starts_with_prefix(std::wstring_view text) {
  return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\") ||
         text.starts_with(L"\\??\\");
}

}  // namespace

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty() || !fits_int(text.size())) {
    return {};
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
  }
  return result;
}

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty() || !fits_int(text.size())) {
    return {};
  }
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
  if (needed > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), needed);
  }
  return result;
}

std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.size() < CLASSIC_LIMIT || starts_with_prefix(text) || !path.is_absolute()) {
    return text;
  }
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
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

Error windows_error(unsigned long code) {
  wchar_t* buffer = nullptr;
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
