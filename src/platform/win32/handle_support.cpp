/*
 * Turns Windows error codes, names and paths into the forms the portable code uses, and back. Text
 * conversions measure first and then fill a string of that size, with explicit lengths, so no
 * terminator is counted.
 */
#include "platform/win32/handle_support.hpp"

#include <utility>

namespace brimhold::platform::win32 {

Error windows_error(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the text, hence the pointer to a pointer and the LocalFree. Inserts are
  // ignored because no arguments are supplied for placeholders such as %1.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message = narrow(std::wstring_view(text, length));
    ::LocalFree(text);
    // "Access is denied." with its line break becomes "Access is denied", which can be built into
    // a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
  }
  if (message.empty()) {
    message = "Windows error " + std::to_string(code);
  }
  return Error(std::move(message));
}

DWORD dos_code(NTSTATUS status) {
  return ::RtlNtStatusToDosError(status);
}

std::wstring wide(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), length);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  // With flags 0, an unpaired surrogate becomes U+FFFD instead of failing.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
  return out;
}

std::wstring long_path(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  // A failed absolute() gives an empty path, so the original is used.
  if (absolute.empty()) {
    absolute = path;
  }
  // Verbatim paths skip the system's own clean-up, so "..", "." and forward slashes must be
  // resolved before the prefix is added.
  std::wstring text = absolute.lexically_normal().native();
  if (text.starts_with(LR"(\\?\)") || text.starts_with(LR"(\\.\)")) {
    return text;
  }
  // \\server\share becomes \\?\UNC\server\share.
  if (text.starts_with(LR"(\\)")) {
    return LR"(\\?\UNC\)" + text.substr(2);  // a server share
  }
  return LR"(\\?\)" + text;
}

}  // namespace brimhold::platform::win32
