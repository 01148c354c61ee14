#include "platform/program_arguments.hpp"

// clang-format off
#include "platform/win32/windows.hpp"
#include <shellapi.h>
// clang-format on

#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {

// `argv` went through the ANSI code page, which may not hold every character of a path; the
// wide command line holds them all and splits the same way.
std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) {
      ::LocalFree(wide);
    }
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    arguments.push_back(utf8_from_wide(wide[i]));
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace brimhold::platform
