/*
 * Gathers the parts of the child-program runner that need no platform-specific calls. A blocking
 * run is a RunningProgram that is built and waited for at once, so foreground and background runs
 * share one path for timeouts and outcomes.
 */
#include "harness/program_runner.hpp"

#include <cstdlib>
#include <thread>

namespace brimhold::testing {

std::string ProgramRun::last_error_line() const {
  std::string text = err;
  if (text.ends_with('\n')) {
    text.pop_back();
  }
  // Windows programs end their lines with "\r\n".
  if (text.ends_with('\r')) {
    text.pop_back();
  }
  // With no newline left, rfind gives npos and npos + 1 wraps to 0, so a single line or an empty
  // text comes back whole; "one\nlast line" gives "last line".
  return text.substr(text.rfind('\n') + 1);
}

std::filesystem::path built_program(const std::filesystem::path& relative) {
  const char* build = std::getenv("BRIMHOLD_BUILD_DIR");
  std::filesystem::path path = std::filesystem::path(build != nullptr ? build : ".") / relative;
  // Programs of a Windows build end in ".exe"; the demo game is named so everywhere.
  if (path.extension() != BRIMHOLD_EXECUTABLE_SUFFIX) {
    path += BRIMHOLD_EXECUTABLE_SUFFIX;
  }
  return path;
}

void kill_processes_naming(const std::filesystem::path& path) {
  kill_processes_naming_text(path.string());
}

ProgramRun run_program(const ProgramOptions& options) {
  RunningProgram child(options);
  return child.wait();
}

ProgramRun run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const std::vector<std::string>& args) {
  ProgramOptions options;
  options.program = program;
  options.args = args;
  options.cwd = dir;
  return run_program(options);
}

void RunningProgram::send_after(std::chrono::milliseconds delay, int signal) {
  std::this_thread::sleep_for(delay);
  send(signal);
}

}  // namespace brimhold::testing
