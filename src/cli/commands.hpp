#pragma once

#include <cstdio>
#include <filesystem>

#include "cli/cli_app.hpp"
#include "platform/console.hpp"

namespace brimhold::cli {

// Where a command writes.
struct Output {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Where standard output is a terminal, progress is drawn in place.
  platform::StandardOutputTerminal terminal;
};

// What every command is given: the game folder and the environment.
struct CommandInput {
  std::filesystem::path game_folder;
  const Environment& environment;
  Output output;
};

// Each returns the program's exit code.
int check_command(const CommandInput& input);
int install_command(const CommandInput& input, bool repair);
int verify_command(const CommandInput& input);
int play_command(const CommandInput& input);
int state_command(const CommandInput& input, bool json);

}  // namespace brimhold::cli
