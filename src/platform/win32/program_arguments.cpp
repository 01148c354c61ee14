/*
 * Takes the arguments from the process's UTF-16 command line and returns them as UTF-8 without the
 * program name, because argv is in the ANSI code page and may have lost characters.
 */
#include "platform/program_arguments.hpp"

// clang-format off
#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"  // windows.h before shellapi.h
#include <shellapi.h>
// clang-format on

namespace brimhold::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    // With argc 0 there is no program name to skip, so the range stays empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(utf8_from_wide(wide[i]));
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace brimhold::platform
