// brimhold-publish: the publisher's tool for keys, signed release envelopes and their checks,
// and for publishing releases into a content tree.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/program_arguments.hpp"
#include "publish/command.hpp"
#include "publish/keygen_command.hpp"
#include "publish/launcher_release_command.hpp"
#include "publish/release_command.hpp"
#include "publish/sign_command.hpp"
#include "publish/verify_command.hpp"

int main(int argc, char** argv) {
  using namespace brimhold::publish;

  CLI::App app("brimhold-publish: keys, signed release envelopes, their checks and releases",
               "brimhold-publish");
  app.require_subcommand(1);
  app.failure_message(CLI::FailureMessage::help);

  const std::vector<Command> commands = {
      add_keygen_command(app),           add_sign_command(app),
      add_verify_command(app),           add_release_command(app),
      add_launcher_release_command(app),
  };

  try {
    // CLI11 takes the arguments after the program's name, last first.
    std::vector<std::string> arguments = brimhold::platform::program_arguments(argc, argv);
    std::ranges::reverse(arguments);
    arguments.pop_back();
    app.parse(std::move(arguments));
  } catch (const CLI::ParseError& error) {
    const int printed = app.exit(error);  // prints the help, or the error with the usage
    return printed == 0 ? EXIT_OK : EXIT_USAGE;
  }
  for (const Command& command : commands) {
    if (command.subcommand->parsed()) {
      return command.run();
    }
  }
  return EXIT_USAGE;
}
