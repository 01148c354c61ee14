#include "platform/console.hpp"

#include "platform/win32/windows.hpp"

namespace brimhold::platform {
namespace {

// The console behind standard output; null when standard output is a file, a pipe or absent.
HANDLE output_console() {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || ::GetConsoleMode(output, &mode) == 0) {
    return nullptr;
  }
  return output;
}

}  // namespace

StandardOutputTerminal prepare_standard_output() {
  HANDLE console = output_console();
  if (console == nullptr) {
    return {};
  }
  DWORD mode = 0;
  ::GetConsoleMode(console, &mode);
  // Consoles before Windows 10 refuse the flag: the line is then redrawn without sequences.
  const bool sequences = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                         ::SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT |
                                                       ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  return {.is_terminal = true, .escape_sequences = sequences};
}

std::optional<std::size_t> standard_output_width() {
  HANDLE console = output_console();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || ::GetConsoleScreenBufferInfo(console, &info) == 0) {
    return std::nullopt;
  }
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(width);
}

}  // namespace brimhold::platform
