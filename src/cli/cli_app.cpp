/*
 * Turns one command line into one call of a command function and returns that function's exit
 * code. The parser is declared first, then the arguments are parsed, leftovers and a missing
 * command are refused, and a given rate is converted; these mistakes return EXIT_USAGE before the
 * preferences are loaded. Only then are the folder and speed limit settled and handed, with the
 * environment and output streams, to the chosen command.
 */
#include "cli/cli_app.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/rate_option.hpp"
#include "platform/console.hpp"
#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"

namespace brimhold::cli {
namespace {

// The game folder: --dir, else the folder of the preferences file, else the default folder (the
// window's rule). The download speed limit: --limit-rate, else the one chosen in the window
// (none when the preferences cannot be read and --dir names the folder).
Result<CommandTarget> command_target(const std::optional<std::string>& dir,
                                     std::optional<std::uint64_t> limit_rate,
                                     const Environment& environment) {
  // Loaded even when --dir is given, because the speed limit may still come from here.
  auto preferences = load_launcher_preferences(environment.known_folders);
  // After this test at least one of dir and preferences holds a value, which the dereference of
  // preferences below relies on.
  if (!preferences && !dir) {
    return fail(std::move(preferences.error()));
  }
  CommandTarget target;
  target.game_folder = dir ? platform::path_from_text(*dir) : preferences->install_directory;
  // Kept so that the command suggested after a pause repeats --dir only when the user typed it.
  target.folder_given = dir.has_value();
  if (limit_rate) {
    target.download_limit = *limit_rate;
  } else if (preferences) {
    target.download_limit = download_limit_bytes(preferences->download_limit_mib);
  }
  return target;
}

// `first_line`, then the names of the commands.
int refuse_with_commands(const CLI::App& app, const std::string& first_line) {
  std::vector<std::string> names;
  // The empty filter selects every declared command; get_subcommands() without an argument would
  // give only those found on the command line.
  for (const CLI::App* command : app.get_subcommands({})) {
    names.push_back(command->get_name());
  }
  fmt::print(stderr, "{}\nCommands: {}\nRun with --help for more information.\n", first_line,
             fmt::join(names, ", "));
  return EXIT_USAGE;
}

// The arguments CLI11 left over: a first word that names no command is an unknown command.
int refuse_extras(const CLI::App& app, const std::vector<std::string>& extras) {
  // Needs at least one leftover, since front() is read. "instal" alone is an unknown command;
  // "check foo" and "--foo" get the message below.
  if (app.get_subcommands().empty() && !extras.front().starts_with("-")) {
    return refuse_with_commands(app, "Unknown command: " + extras.front());
  }
  fmt::print(stderr,
             "The following arguments were not expected: {}\nRun with --help for more "
             "information.\n",
             fmt::join(extras, " "));
  return EXIT_USAGE;
}

}  // namespace

int run(int argc, char** argv, const Environment& environment) {
  CLI::App app(
      "brimhold-cli: check, install, update, repair, verify and play Brimhold without a window.",
      "brimhold-cli");
  // At most one command; a word that is none stays over for refuse_extras.
  app.require_subcommand(0, 1);
  app.allow_extras();
  // Lets --dir and --limit-rate also stand after the command, as in "install --dir X". Commands
  // inherit this setting and allow_extras when they are added, so both come before add_subcommand.
  app.fallthrough();
  std::optional<std::string> dir;
  app.add_option("--dir", dir,
                 "Game folder (default: the launcher's chosen folder, else its default folder)")
      ->type_name("FOLDER");
  std::optional<std::string> limit_rate;
  app.add_option("--limit-rate", limit_rate,
                 "Most bytes per second a download receives, as curl writes it: 500K, 5M "
                 "(default: the limit chosen in the launcher)")
      ->type_name("RATE");

  auto* check = app.add_subcommand("check", "Check for a new release and show what to do next");
  auto* install =
      app.add_subcommand("install", "Install Brimhold, or update it to the newest release");
  auto* repair = app.add_subcommand("repair", "Rebuild the game files from the newest release");
  auto* verify = app.add_subcommand("verify", "Check the installed game files (no download)");
  auto* play = app.add_subcommand("play", "Start the game, wait for it and report how it ended");
  auto* state = app.add_subcommand("state", "Show what is installed in the game folder");
  bool json = false;
  state->add_flag("--json", json, "One line of JSON: version, installed_bytes, needs_repair");

  try {
    // CLI11 takes the arguments after the program's name, last first.
    std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    // {"brimhold-cli", "--dir", "X", "check"} becomes {"check", "X", "--dir", "brimhold-cli"}, so
    // pop_back removes the program's name.
    std::ranges::reverse(arguments);
    arguments.pop_back();
    app.parse(std::move(arguments));
  } catch (const CLI::CallForHelp& help) {
    // CallForHelp derives from ParseError, so it must be caught first; exit prints the help and
    // returns 0.
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    // Prints the message; CLI11's own code for the error is dropped in favour of EXIT_USAGE.
    app.exit(error);
    return EXIT_USAGE;
  }
  // Passing true also gathers what the commands left over. This comes before the test for a
  // missing command, so a misspelt one is named as unknown.
  if (const std::vector<std::string> extras = app.remaining(true); !extras.empty()) {
    return refuse_extras(app, extras);
  }
  if (app.get_subcommands().empty()) {
    return refuse_with_commands(app, "A command is required");
  }

  std::optional<std::uint64_t> rate;
  if (limit_rate) {
    auto parsed = parse_rate(*limit_rate);
    if (!parsed) {
      fmt::print(stderr, "{}\n", parsed.error().text());
      return EXIT_USAGE;
    }
    rate = *parsed;
  }

  Output output{.out = stdout, .err = stderr, .terminal = platform::prepare_standard_output()};
  auto target = command_target(dir, rate, environment);
  if (!target) {
    fmt::print(stderr, "{}\n", target.error().text());
    return EXIT_FAILED;
  }
  const CommandInput input{.target = *target, .environment = environment, .output = output};
  if (check->parsed()) {
    return check_command(input);
  }
  if (install->parsed()) {
    return install_command(input, false);
  }
  if (repair->parsed()) {
    return install_command(input, true);
  }
  if (verify->parsed()) {
    return verify_command(input);
  }
  if (play->parsed()) {
    return play_command(input);
  }
  // One command was certainly parsed by now, so state is the one left; a new command needs its own
  // test above, or it would run as state.
  return state_command(input, json);
}

}  // namespace brimhold::cli
