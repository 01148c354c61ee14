#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/program_runner.hpp"

namespace brimhold::engine::testing {

// The butler built beside the tests.
std::filesystem::path butler_path();

// Runs butler to the end with these arguments (after the program name).
brimhold::testing::ProgramRun run_butler(const std::vector<std::string>& arguments);

// Butler with these arguments, its output held (see ProgramOptions::hold_output) so that a test
// can stop it right after a line of its choice.
brimhold::testing::ProgramOptions held_butler(const std::vector<std::string>& arguments);

// The nine-argument apply command line.
std::vector<std::string> apply_arguments(const std::filesystem::path& staging,
                                         const std::filesystem::path& output,
                                         const std::filesystem::path& signature,
                                         const std::filesystem::path& package,
                                         const std::filesystem::path& old);

}  // namespace brimhold::engine::testing
