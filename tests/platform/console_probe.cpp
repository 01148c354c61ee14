// A Windows child for the platform tests: writes to its standard output, with no line ends,
//   "console=<none|yes>;input=<bytes read from standard input>;handle=<inherited|absent>;"
// and then each argument as CommandLineToArgvW reads its command line, in UTF-8, followed by
// "|". The first argument is a handle value of the parent and the path of the file it refers
// to: "inherited" when that value leads to that very file here too.

#include "platform/win32/windows.hpp"

#include <shellapi.h>

#include <cstdint>
#include <string>

#include "platform/win32/wide_text.hpp"

namespace {

void write_out(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

std::size_t bytes_of_input() {
  std::size_t total = 0;
  char buffer[256];
  DWORD count = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
         count > 0) {
    total += count;
  }
  return total;
}

// Whether the handle value `text` ("<value>=<path>") leads to the file at that path here.
bool holds_handle(const std::wstring& text) {
  const auto split = text.find(L'=');
  if (split == std::wstring::npos) {
    return false;
  }
  const auto value = static_cast<std::uintptr_t>(std::stoull(text.substr(0, split)));
  HANDLE handle = reinterpret_cast<HANDLE>(value);
  DWORD flags = 0;
  if (!::GetHandleInformation(handle, &flags)) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION held{};
  BY_HANDLE_FILE_INFORMATION named{};
  HANDLE file = ::CreateFileW(text.substr(split + 1).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  const bool same = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &held) &&
                    ::GetFileInformationByHandle(file, &named) &&
                    held.nFileIndexLow == named.nFileIndexLow &&
                    held.nFileIndexHigh == named.nFileIndexHigh &&
                    held.dwVolumeSerialNumber == named.dwVolumeSerialNumber;
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
  }
  return same;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) {
    return 2;
  }
  std::string text = "console=";
  text += ::GetConsoleWindow() == nullptr ? "none" : "yes";
  text += ";input=" + std::to_string(bytes_of_input());
  text += ";handle=";
  text += holds_handle(arguments[1]) ? "inherited" : "absent";
  text += ";";
  for (int i = 2; i < count; ++i) {
    text += brimhold::platform::utf8_from_wide(arguments[i]) + "|";
  }
  ::LocalFree(arguments);
  write_out(text);
  return 0;
}
