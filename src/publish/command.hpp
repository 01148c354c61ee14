#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "support/error.hpp"

namespace brimhold::publish {

// Exit statuses of brimhold-publish.
inline constexpr int EXIT_OK = 0;
// The command ran and failed, or refused its input; the last line of standard error says why.
inline constexpr int EXIT_FAILED = 1;
// The command line was wrong; a usage message says how.
inline constexpr int EXIT_USAGE = 2;

// One subcommand: its place on the command line, and what runs once it was chosen and its
// options were parsed.
struct Command {
  CLI::App* subcommand = nullptr;
  std::function<int()> run;
};

// Adds an option whose value is a path, given as UTF-8 text like every argument.
CLI::Option* add_path_option(CLI::App& command, const std::string& name,
                             std::filesystem::path& path, const std::string& description);

// A validator accepting whole numbers (plain decimal digits) from `low` to `high`.
CLI::Validator whole_number_from(std::uint64_t low, std::uint64_t high);

// Writes the error text (the whole chain on one line) as the last line of standard error and
// returns EXIT_FAILED.
int report_failure(const Error& error);

}  // namespace brimhold::publish
