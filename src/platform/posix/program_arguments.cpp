/*
 * Copies the arguments after the program's name; argc 0 gives an empty list.
 */
#include "platform/program_arguments.hpp"

namespace brimhold::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace brimhold::platform
