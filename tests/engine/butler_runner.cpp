/*
 * Locates the built butler and prepares its command lines for the tests. The list from
 * apply_arguments goes either to run_butler, which waits for the program to end, or to
 * held_butler, which starts nothing and just returns options for the caller to launch.
 */
#include "engine/butler_runner.hpp"

namespace brimhold::engine::testing {

std::filesystem::path butler_path() {
  return brimhold::testing::built_program(std::string("bin/tools/") + BUTLER_FILE_NAME);
}

brimhold::testing::ProgramRun run_butler(const std::vector<std::string>& arguments) {
  return brimhold::testing::run_program(butler_path(), {}, arguments);
}

brimhold::testing::ProgramOptions held_butler(const std::vector<std::string>& arguments) {
  brimhold::testing::ProgramOptions options;
  options.program = butler_path();
  options.args = arguments;
  options.hold_output = true;
  return options;
}

std::vector<std::string> apply_arguments(const std::filesystem::path& staging,
                                         const std::filesystem::path& output,
                                         const std::filesystem::path& signature,
                                         const std::filesystem::path& package,
                                         const std::filesystem::path& old) {
  // Order matters: the package and the old folder are positional and come last, and a test swaps
  // the package by its index, 7.
  return {"apply",       "--staging-dir",    staging.string(), "--dir",     output.string(),
          "--signature", signature.string(), package.string(), old.string()};
}

}  // namespace brimhold::engine::testing
