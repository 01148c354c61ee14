/*
 * Shared helpers for the publishing subcommands: options that hold paths, a range check for
 * numbers, and the reporting of failures.
 */
#include "publish/command.hpp"

#include <fmt/format.h>

#include <iostream>

#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"
#include "publish/release_options.hpp"

namespace brimhold::publish {

// The callback keeps a reference to `path` and fills it during parsing, so `path` has to outlive
// the parse.
CLI::Option* add_path_option(CLI::App& command, const std::string& name,
                             std::filesystem::path& path, const std::string& description) {
  return command.add_option_function<std::string>(
      name, [&path](const std::string& text) { path = platform::path_from_text(text); },
      description);
}

CLI::Validator whole_number_from(std::uint64_t low, std::uint64_t high) {
  return CLI::Validator(
      [low, high](const std::string& text) -> std::string {
        const auto value = parse_whole_number(text);
        // CLI11 takes an empty string as acceptance and any other text as the error: with bounds 1
        // and 8, "9" is refused and "8" accepted.
        return value && *value >= low && *value <= high
                   ? ""
                   : fmt::format("expected a whole number from {} to {}", low, high);
      },
      "");
}

int report_failure(const Error& error) {
  std::cerr << error.text() << '\n' << std::flush;
  return EXIT_FAILED;
}

}  // namespace brimhold::publish
