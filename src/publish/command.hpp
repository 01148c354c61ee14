#pragma once

#include <CLI/CLI.hpp>
#include <functional>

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

// Writes the error text (the whole chain on one line) as the last line of standard error and
// returns EXIT_FAILED.
int report_failure(const Error& error);

}  // namespace brimhold::publish
