#pragma once

#include <string>
#include <vector>

namespace brimhold::platform {

// The arguments this program was started with, after its own name, as UTF-8: on Windows read
// from the wide command line (the narrow `argv` goes through the ANSI code page and loses what
// it cannot hold), elsewhere `argv` as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace brimhold::platform
