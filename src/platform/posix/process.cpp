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

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
  // Not copyable: two copies would destroy the same records twice.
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
    // Only the descriptor number is recorded here; the duplication happens in the child, so the
    // caller's File must stay open until spawn returns. The duplicate does not inherit
    // close-on-exec, so it survives into the new program.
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
    // Without these two flags the signal mask and default set stored above would be ignored.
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

// Names this process to a child that ends with it (SpawnRequest::end_with_parent), so that the
// child can tell whether it was orphaned before it asked for its parent-death signal.
constexpr const char* PARENT_VARIABLE = "BRIMHOLD_PARENT_PROCESS_ID";

// Whether `entry` ("NAME=value") of an environment sets the variable `name`.
bool sets_variable(std::string_view entry, std::string_view name) {
  return entry.starts_with(name) && entry.substr(name.size()).starts_with('=');
}

// This process's environment for a child, with PARENT_VARIABLE set to this process's id when
// `name_parent` (replacing a value this process inherited).
class ChildEnvironment {
 public:
  explicit ChildEnvironment(bool name_parent) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (!name_parent || !sets_variable(*entry, PARENT_VARIABLE)) {
        pointers_.push_back(*entry);
      }
    }
    if (name_parent) {
      parent_ = fmt::format("{}={}", PARENT_VARIABLE, ::getpid());
      pointers_.push_back(parent_.data());
    }
    pointers_.push_back(nullptr);
  }

  char* const* entries() { return pointers_.data(); }

 private:
  std::string parent_;
  std::vector<char*> pointers_;
};

// The process PARENT_VARIABLE names, or 0 when it names none.
pid_t named_parent() {
  const char* text = std::getenv(PARENT_VARIABLE);
  if (text == nullptr) {
    return 0;
  }
  const std::string_view digits(text);
  pid_t parent = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parent);
  return error == std::errc() && end == digits.data() + digits.size() && parent > 0 ? parent : 0;
}

// Whether the process `pid` has ended: it is gone, or it is a zombie whose end its own parent
// has not collected yet.
bool process_has_ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) {
    return true;
  }
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  // "pid (name) state ...": the name may hold anything, the state follows its last ")".
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) {
    return false;
  }
  const char state = line[name_end + 2];
  return state == 'Z' || state == 'X';
}

void wait_quietly(int pid) {
  int status = 0;
  // Only an interrupted wait is repeated; any other failure ends the loop, as there is nobody to
  // report it to.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (status.kind == ExitStatus::Kind::Signaled) {
    // The abbreviation comes without its prefix: signal 9 gives "KILL" and the text "signal: 9
    // (SIGKILL)". A number without a name gives null and is printed alone.
    const char* name = ::sigabbrev_np(static_cast<int>(status.code));
    if (name == nullptr) {
      return fmt::format("signal: {}", status.code);
    }
    return fmt::format("signal: {} (SIG{})", status.code, name);
  }
  // For example, 0xC0000005 has the highest bit set and prints as "exit code: 0xc0000005", while 3
  // prints as "exit code: 3".
  if ((status.code & HIGHEST_BIT) != 0) {
    return fmt::format("exit code: 0x{:x}", status.code);
  }
  return fmt::format("exit code: {}", status.code);
}

void Process::release() {
  if (pid_ <= 0) {
    return;
  }
  // The id is cleared first and captured by value, because the thread may outlive this object.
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
  // The child has been collected and the system may reuse its number, so the id is dropped; the
  // destructor then has nothing to wait for.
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
  ChildEnvironment environment(request.end_with_parent);
  if (int error = start(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                        environment.entries())) {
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
  // A parent that ended before the request above was made cannot send it any more: this
  // process has been handed to another one.
  if (::getppid() != parent) {
    ::_exit(1);
  }
  // The process that spawned this one names itself, and may have ended even before this process
  // started: then the parent above is already the one it was handed to. A parent of another
  // name that has not ended is a program between the two (a script that runs this one), which
  // carries on as before.
  const pid_t named = named_parent();
  if (named != 0 && named != parent && process_has_ended(named)) {
    ::_exit(1);
  }
}

}  // namespace brimhold::platform
