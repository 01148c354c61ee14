#pragma once

#include <cstdint>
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

// What the commands work on.
struct CommandTarget {
  std::filesystem::path game_folder;
  // The folder was named with --dir.
  bool folder_given = false;
  // The most bytes per second every download receives; 0 for no limit.
  std::uint64_t download_limit = 0;
};

// What every command is given: its target and the environment.
struct CommandInput {
  CommandTarget target;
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
