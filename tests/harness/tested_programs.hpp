#pragma once

// The programs a Linux-side test drives: this build's own, or the same programs of a Windows
// build run under Wine. One table of cases runs against both; a path or a command line goes
// through the set, which writes it the way its programs read it.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "harness/program_runner.hpp"

namespace brimhold::testing {

class TestedPrograms {
 public:
  enum class Kind { Linux, Windows };

  // The programs of this build ($BRIMHOLD_BUILD_DIR).
  static TestedPrograms linux_build();
  // The programs of the Windows build named by $BRIMHOLD_WINDOWS_BUILD_DIR, run by Wine in the
  // prefix $WINEPREFIX (or "wine" in that build folder). Empty, with the reason in
  // `why_not`, when the variable is unset, the folder holds no such build or Wine is missing.
  static std::optional<TestedPrograms> windows_build(std::string& why_not);

  Kind kind() const { return kind_; }
  // "Linux" or "Windows".
  std::string name() const;

  // How to run the program `relative` to the build folder (e.g. "bin/brimhold-cli"; ".exe" is
  // added for Windows) with `args`. Paths among the arguments must come from native().
  ProgramOptions options(const std::filesystem::path& relative,
                         std::vector<std::string> args) const;
  ProgramRun run(const std::filesystem::path& relative, std::vector<std::string> args) const;
  // A file of the build, as this (Linux) process reaches it.
  std::filesystem::path file(const std::filesystem::path& relative) const;
  // The build's demo game, "Brimhold.exe" (in bin/demo_game, or in bin beside the launcher).
  std::filesystem::path demo_game() const;

  // `path` (a Linux path) as the programs write it: unchanged for Linux; for Windows the same
  // file on Wine's drive Z:, which shows the Linux root ("Z:\tmp\x").
  std::string native(const std::filesystem::path& path) const;
  // A folder (existing) for the players' game folders: the system's temporary folder for Linux;
  // for Windows one on the prefix's drive C:, since drive Z: is itself a link to the Linux root
  // and the installation rules refuse any folder below a link.
  std::filesystem::path game_folders() const;

  // The Wine prefix the Windows programs run in (empty for Linux), as this process reaches it.
  const std::filesystem::path& wine_prefix() const { return wine_prefix_; }
  // Windows only: the profile folder of the prefix's one user ("drive_c/users/<name>").
  std::filesystem::path user_profile() const;
  // Windows only: how to run Wine with `args` (a program Wine carries, such as "reg", or any
  // program by its Windows path, then its arguments) in the prefix.
  ProgramOptions wine_options(std::vector<std::string> args) const;
  // Windows only: ends the prefix's Wine server, and with it every program still running there.
  void end_wine_server() const;

  // Ends every process of these programs whose command line names `path` (see
  // kill_processes_naming): what a crash of the whole machine does to helpers such as the
  // update engine.
  void kill_processes_naming(const std::filesystem::path& path) const;

  // Output as a Linux program would write it: Windows programs end their lines with "\r\n".
  ProgramRun with_plain_lines(ProgramRun run) const;

 private:
  TestedPrograms(Kind kind, std::filesystem::path build) : kind_(kind), build_(std::move(build)) {}
  void keep_wine_server() const;

  Kind kind_;
  std::filesystem::path build_;
  std::filesystem::path wine_prefix_;
};

// How test listings show a kind of programs: "Linux" or "Windows".
void PrintTo(TestedPrograms::Kind kind, std::ostream* out);

// The programs of one kind: this build's for Linux, the Windows build's as windows_build() finds
// it (empty then, with the reason).
std::optional<TestedPrograms> tested_programs(TestedPrograms::Kind kind, std::string& why_not);

}  // namespace brimhold::testing
