/*
 * Starts a built program as a child process, waits for it and collects its exit code and output.
 * The output passes through two files in the run folder, so a child that writes a lot to both
 * streams cannot block on a full pipe. The files have fixed names, so runs in the same folder must
 * not overlap.
 */
#include "publish/program_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "support/temp_dir.hpp"

extern char** environ;

namespace brimhold::testing {

std::string ProgramRun::last_error_line() const {
  std::string text = err;
  if (text.ends_with('\n')) {
    text.pop_back();
  }
  // Without a line feed rfind gives npos, and npos + 1 wraps to 0, so a single line or an empty
  // text comes back whole. "a\nb\n" gives "b".
  return text.substr(text.rfind('\n') + 1);
}

std::filesystem::path built_program(const std::filesystem::path& relative) {
  const char* build = std::getenv("BRIMHOLD_BUILD_DIR");
  return std::filesystem::path(build != nullptr ? build : ".") / relative;
}

ProgramRun run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const std::vector<std::string>& args) {
  const std::string program_text = program.string();
  const std::string out_path = (dir / "stdout.txt").string();
  const std::string err_path = (dir / "stderr.txt").string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Actions run in the order they were added. Changing folder last lets the child open the output
  // paths from the same working folder that the parent uses to read them.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program_text;
    return run;
  }
  int status = 0;
  // A signal handled by the test process can interrupt the wait, which must then be repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported as a shell does: signal 9 gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

}  // namespace brimhold::testing
