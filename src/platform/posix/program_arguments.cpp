#include "platform/program_arguments.hpp"

namespace brimhold::platform {

// Arguments are bytes here; UTF-8 in every locale the programs are run in.
std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace brimhold::platform
