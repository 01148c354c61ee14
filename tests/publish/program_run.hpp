#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brimhold::testing {

// The outcome of one run of a built program.
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;

  // The last line of standard error, without its line feed.
  std::string last_error_line() const;
};

// A program of the build under test ($BRIMHOLD_BUILD_DIR, or the working folder), e.g.
// "bin/brimhold-publish".
std::filesystem::path built_program(const std::filesystem::path& relative);

// Runs `program` with `args` in the folder `dir`, standard input from /dev/null, standard
// output and error captured through files in `dir`.
ProgramRun run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const std::vector<std::string>& args);

}  // namespace brimhold::testing
