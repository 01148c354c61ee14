#pragma once

#include <cstdio>
#include <filesystem>

#include "context/launcher_settings.hpp"
#include "prefs/preferences.hpp"

namespace brimhold::cli {

// Everything brimhold-cli takes from outside its command line. The program itself uses the
// settings compiled into the build, the system's known folders and its own executable.
struct Environment {
  LauncherSettings settings;
  // The executable the update engine lies beside; empty for this program's own.
  std::filesystem::path launcher_executable;
  KnownFolderQuery known_folders = system_known_folders;
};

// Exit codes.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Runs one command line: results and progress go to standard output, an error's text is the
// last line of standard error. A progress bar is drawn when standard output is a terminal.
int run(int argc, char** argv, const Environment& environment);

}  // namespace brimhold::cli
