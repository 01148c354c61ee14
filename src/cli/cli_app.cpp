/*
 * Turns one command line into one command's exit code. The arguments are parsed first, so help and
 * usage errors end the run before the game folder is looked up. The folder, the prepared output
 * and the environment then go together to the chosen command; a folder that cannot be resolved
 * ends the run with EXIT_FAILED.
 */
#include "cli/cli_app.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "platform/console.hpp"
#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"

namespace brimhold::cli {
namespace {

// --dir, else the folder of the preferences file, else the default folder: the window's rule.
Result<std::filesystem::path> game_folder(const std::optional<std::string>& dir,
                                          const Environment& environment) {
  // A given --dir is used without loading the preferences at all.
  if (dir) {
    return platform::path_from_text(*dir);
  }
  return load_preferences(environment.known_folders);
}

}  // namespace

int run(int argc, char** argv, const Environment& environment) {
  CLI::App app(
      "brimhold-cli: check, install, update, repair, verify and play Brimhold without a window.",
      "brimhold-cli");
  app.require_subcommand(1);
  // Lets --dir, an option of the app, also follow the command's name, as in "install --dir X".
  app.fallthrough();
  std::optional<std::string> dir;
  app.add_option("--dir", dir,
                 "Game folder (default: the launcher's chosen folder, else its default folder)")
      ->type_name("FOLDER");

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
    std::ranges::reverse(arguments);
    // After the reversal the program's name is the last element: {cli, state, --json} has become
    // {--json, state, cli}, and cli is dropped.
    arguments.pop_back();
    app.parse(std::move(arguments));
  } catch (const CLI::CallForHelp& help) {
    // CallForHelp is itself a ParseError, so it has to be caught first; exit prints the help and
    // returns 0.
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    // exit prints the message; the code CLI11 would return is dropped in favour of EXIT_USAGE.
    app.exit(error);
    return EXIT_USAGE;
  }

  Output output{.out = stdout, .err = stderr, .terminal = platform::prepare_standard_output()};
  auto folder = game_folder(dir, environment);
  if (!folder) {
    fmt::print(stderr, "{}\n", folder.error().text());
    return EXIT_FAILED;
  }
  const CommandInput input{.game_folder = *folder, .environment = environment, .output = output};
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
  // Exactly one command is required, so with the other four ruled out this is state.
  return state_command(input, json);
}

}  // namespace brimhold::cli
