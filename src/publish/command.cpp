/*
 * Gives the subcommands shared handling of path options and of failures.
 */
#include "publish/command.hpp"

#include <iostream>

#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"

namespace brimhold::publish {

// The callback keeps a reference to `path` and fills it during parsing, so the variable must
// outlive the parsing of the command line.
CLI::Option* add_path_option(CLI::App& command, const std::string& name,
                             std::filesystem::path& path, const std::string& description) {
  return command.add_option_function<std::string>(
      name, [&path](const std::string& text) { path = platform::path_from_text(text); },
      description);
}

int report_failure(const Error& error) {
  std::cerr << error.text() << '\n' << std::flush;
  return EXIT_FAILED;
}

}  // namespace brimhold::publish
