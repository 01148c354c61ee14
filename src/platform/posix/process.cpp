#include "platform/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "support/system_error.hpp"

extern char** environ;

namespace brimhold::platform {
namespace {

constexpr std::uint32_t HIGHEST_BIT = 0x80000000U;

// posix_spawn's two attribute records, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the error number of the first step that failed.
  int prepare(const SpawnRequest& request) {
    if (request.standard_input == StandardInput::Null) {
      if (int error = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null",
                                                         O_RDONLY, 0)) {
        return error;
      }
    }
    if (request.standard_output != nullptr) {
      if (int error = ::posix_spawn_file_actions_adddup2(
              &actions_, request.standard_output->native_handle(), STDOUT_FILENO)) {
        return error;
      }
    }
    if (request.standard_error != nullptr) {
      if (int error = ::posix_spawn_file_actions_adddup2(
              &actions_, request.standard_error->native_handle(), STDERR_FILENO)) {
        return error;
      }
    }
    if (!request.working_directory.empty()) {
      if (int error = ::posix_spawn_file_actions_addchdir_np(&actions_,
                                                             request.working_directory.c_str())) {
        return error;
      }
    }
    // The child starts with no blocked signals and with every signal at its default action,
    // whatever this process ignores.
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes_, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.new_session) {
      flags |= POSIX_SPAWN_SETSID;
    }
    return ::posix_spawnattr_setflags(&attributes_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

void wait_quietly(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (status.kind == ExitStatus::Kind::Signaled) {
    const char* name = ::sigabbrev_np(static_cast<int>(status.code));
    if (name == nullptr) {
      return fmt::format("signal: {}", status.code);
    }
    return fmt::format("signal: {} (SIG{})", status.code, name);
  }
  if ((status.code & HIGHEST_BIT) != 0) {
    return fmt::format("exit code: 0x{:x}", status.code);
  }
  return fmt::format("exit code: {}", status.code);
}

void Process::release() {
  if (pid_ <= 0) {
    return;
  }
  int pid = std::exchange(pid_, -1);
  try {
    std::thread([pid] { wait_quietly(pid); }).detach();
  } catch (...) {
    // No thread to spare: the child's exit record stays until this process ends.
  }
}

Result<ExitStatus> Process::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(system_error());
    }
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) {
    return ExitStatus{ExitStatus::Kind::Signaled, static_cast<std::uint32_t>(WTERMSIG(status))};
  }
  return ExitStatus{ExitStatus::Kind::Exited, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

Result<Process> spawn(const SpawnRequest& request) {
  SpawnSetup setup;
  if (int error = setup.prepare(request)) {
    return fail(system_error(error));
  }
  std::string program = request.program.string();
  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(program.data());
  std::vector<std::string> arguments = request.arguments;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  // A bare program name is looked up on PATH, like a shell would; a path is used as it is.
  auto start = program.find('/') == std::string::npos ? ::posix_spawnp : ::posix_spawn;
  if (int error =
          start(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ)) {
    return fail(system_error(error));
  }
  return Process(pid);
}

std::string_view program_file_suffix() {
  return "";
}

void end_with_parent_process() {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that ended before the request above was made cannot send it any more.
  if (::getppid() != parent) {
    ::_exit(1);
  }
}

}  // namespace brimhold::platform
