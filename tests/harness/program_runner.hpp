#pragma once

// Runs real child programs for tests: to the end, or in the background to be stopped with a
// chosen signal at a chosen moment (after a delay, once a file exists, once its output shows a
// text). Where there are no signals (Windows), any signal ends the program at once, as
// TerminateProcess does, and the outcome names the signal that was sent.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimhold::testing {

using namespace std::chrono_literals;

// SIGKILL's number, for systems whose headers have no such signal.
inline constexpr int KILL_SIGNAL = 9;

// What to run and how.
struct ProgramOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's name
  // Variables set (or replaced) on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path cwd;  // empty: this process's working folder
  // Standard output as a pipe of one page that is only drained while the test reads it: a child
  // that writes more blocks at its next lines, so it cannot run ahead of the test. Otherwise the
  // output goes to a file and the child never waits for the test.
  bool hold_output = false;
  // A run to the end (or a wait for the end) longer than this kills the child (SIGKILL).
  std::chrono::milliseconds timeout = 300s;
  // The most files the child may hold open at once (its RLIMIT_NOFILE, set in the child before
  // the program starts); 0 leaves it as this process's. POSIX systems only.
  unsigned open_file_limit = 0;
};

// The outcome of one run.
struct ProgramRun {
  int exit_code = -1;  // -1 unless the program exited by itself
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;

  // The last line of standard error, without its line ending.
  std::string last_error_line() const;
};

// A program of the build under test: $BRIMHOLD_BUILD_DIR (or the working folder) / `relative`,
// e.g. "bin/brimhold-publish" or "bin/tools/butler", with the build's suffix of programs
// (".exe" for Windows) unless it has it.
std::filesystem::path built_program(const std::filesystem::path& relative);

// Whether process `pid` (any process, not only a child of this one) has ended, waiting for that
// at most `limit`; a zombie nobody has collected yet counts as ended.
bool wait_for_process_end(const std::string& pid, std::chrono::milliseconds limit = 30s);

// Runs a program to its end (standard input from the null device).
ProgramRun run_program(const ProgramOptions& options);
// Kills (SIGKILL) every process whose command line names `path`, and waits until each is gone:
// what a crash of the whole machine does to helpers that run in sessions of their own, such as
// the update engine.
void kill_processes_naming(const std::filesystem::path& path);
// The same for every process whose command line holds `text`.
void kill_processes_naming_text(std::string_view text);

// Runs `program` with `args` in the folder `dir`.
ProgramRun run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const std::vector<std::string>& args);

// A child started in the background. Its destructor kills it (SIGKILL) if it still runs, and
// always reaps it.
class RunningProgram {
 public:
  explicit RunningProgram(const ProgramOptions& options);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool running();

  // Waits until standard output holds `text` (a line with it, for held output): true then,
  // false at the end of output or after `limit`. For held output the child runs on only as far as
  // a page of output lets it.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = 120s);
  // Standard output read so far by wait_for_output.
  const std::string& output() const;
  // Waits until `path` exists: true then, false if the child ended first or after `limit`.
  bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit = 120s);

  // Sends `signal` now (nothing if the child has already been reaped).
  void send(int signal);
  // Sends `signal` after `delay`.
  void send_after(std::chrono::milliseconds delay, int signal);
  // Sends `signal` (when it is not 0), waits for the end, and returns the outcome.
  ProgramRun stop(int signal = KILL_SIGNAL);
  // Waits for the end by itself (up to the options' timeout, then SIGKILL).
  ProgramRun wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
  pid_t pid_ = -1;
};

}  // namespace brimhold::testing
