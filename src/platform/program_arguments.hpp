#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimhold::platform {

// The program's command line, its own name first, each argument as UTF-8 text (where the
// system hands `main` another encoding, as Windows does, taken from the system's own copy).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace brimhold::platform
