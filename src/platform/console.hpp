#pragma once

#include <cstddef>
#include <optional>

namespace brimhold::platform {

// How the program's standard output is shown to the user.
struct StandardOutputTerminal {
  // A terminal or console the user watches, where a line may be redrawn in place; false for a
  // file or a pipe.
  bool is_terminal = false;
  // The terminal understands the escape sequences of a VT100-style terminal (erasing a line).
  // Without them a line is redrawn with a carriage return and blanks alone.
  bool escape_sequences = false;
};

// Looks at standard output, and where it is a console that understands escape sequences only
// when asked to, asks it to.
StandardOutputTerminal prepare_standard_output();

// The width in columns of the terminal standard output shows; empty when it is not a terminal
// or the width is unknown.
std::optional<std::size_t> standard_output_width();

}  // namespace brimhold::platform
