/*
 * Asks the system whether standard output is a terminal and how wide it is.
 */
#include "platform/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace brimhold::platform {

StandardOutputTerminal prepare_standard_output() {
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return {.is_terminal = terminal, .escape_sequences = terminal};
}

std::optional<std::size_t> standard_output_width() {
  winsize size{};
  // A terminal may report 0 columns, which counts as unknown width.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return std::nullopt;
}

}  // namespace brimhold::platform
