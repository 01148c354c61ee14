// Child programs on POSIX systems: posix_spawn, pipes, waitpid and signals; /proc lists the
// processes.
#include "harness/program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "harness/temp_dir.hpp"

extern char** environ;

namespace brimhold::testing {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with `additions` set on top.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool replaced = std::any_of(additions.begin(), additions.end(), [&](const auto& added) {
      // The "=" keeps the match to whole names: an addition named HOME replaces HOME=/root but
      // leaves HOMEPAGE=x alone.
      return text.starts_with(added.first + "=");
    });
    if (!replaced) {
      entries.emplace_back(text);
    }
  }
  for (const auto& [name, value] : additions) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// The pointers refer into `texts`, which must outlive them and stay unchanged while they are used.
// The closing null marks the end of the list, as argv and envp require.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Holds what the calls share: the output read so far, how much of it was matched, and how the
// child ended. Its TempDir keeps the files for standard error and for output that is not held.
struct RunningProgram::State {
  ProgramOptions options;
  TempDir logs;
  int out_fd = -1;  // the read end of the held pipe, or the output file
  std::string out;
  std::size_t scanned = 0;  // output before this offset has been matched already
  // Once the child is collected its number may go to another process, so no signal or waitpid may
  // use pid_ after this is true.
  bool reaped = false;
  int status = 0;
  bool timed_out = false;

  ~State() {
    if (out_fd >= 0) {
      ::close(out_fd);
    }
  }

  // `more` means a held piece was taken and another call may find the next; `waiting` means
  // nothing is left for now; `ended` means that the pipe has closed.
  enum class Output { more, waiting, ended };

  // Takes in what standard output holds now. Held output comes a small piece at a time (so the
  // child stays close behind the test) and ends when the pipe closes; a file is read to its
  // current end and never ends by itself.
  Output pump() {
    char buffer[256];
    while (true) {
      const ssize_t got = ::read(out_fd, buffer, sizeof buffer);
      if (got > 0) {
        out.append(buffer, static_cast<std::size_t>(got));
        if (options.hold_output) {
          return Output::more;
        }
        continue;
      }
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // A read of 0 means that all writers have closed a pipe, but for a file only that its
      // current end is reached. An empty non-blocking pipe gives -1 and counts as waiting.
      return got == 0 && options.hold_output ? Output::ended : Output::waiting;
    }
  }

  // Waits a moment for more output.
  void idle() const {
    if (options.hold_output) {
      // poll() returns early when output arrives. A regular file always polls as ready, so the
      // other branch sleeps instead.
      pollfd watch{out_fd, POLLIN, 0};
      ::poll(&watch, 1, 10);
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
};

bool wait_for_process_end(const std::string& pid, std::chrono::milliseconds limit) {
  const auto ended = [&pid] {
    std::ifstream stat("/proc/" + pid + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain ") ", so the last one is
    // searched: "42 (a) b) Z 1" gives state Z. A zombie counts as ended, since it no longer runs
    // and only waits for its parent.
    const auto state = text.rfind(") ");
    return !stat || state == std::string::npos || text.compare(state + 2, 1, "Z") == 0;
  };
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ended()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Arguments in /proc's cmdline are separated by NUL bytes, so a needle with a space matches only
// inside one argument, not across two.
void kill_processes_naming_text(std::string_view needle) {
  std::vector<std::filesystem::path> killed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string command_line;
    try {
      command_line = read_file(entry.path() / "cmdline");
    } catch (...) {
      // A process can end between the listing and this read; it is skipped.
      continue;
    }
    if (command_line.find(needle) != std::string::npos) {
      ::kill(std::stoi(name), SIGKILL);
      killed.push_back(entry.path());
    }
  }
  for (const std::filesystem::path& process : killed) {
    // A killed process keeps its /proc folder until its parent collects it, but its exe link stops
    // resolving sooner, so that link is watched. The wait is at most 500 times 10 ms, about 5
    // seconds, for each process.
    for (int wait = 0; wait < 500 && std::filesystem::exists(process / "exe"); ++wait) {
      std::this_thread::sleep_for(10ms);
    }
  }
}

RunningProgram::RunningProgram(const ProgramOptions& options) : state_(std::make_unique<State>()) {
  state_->options = options;
  const auto out_path = state_->logs / "stdout";
  const auto err_path = state_->logs / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads standard input meets its end at once instead of waiting on the test's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int held[2] = {-1, -1};
  // The small pipe makes the child block soon after the test stops reading, and the non-blocking
  // read end lets pump() return when nothing is there. Close-on-exec leaves the child only the
  // copy made by dup2.
  if (options.hold_output) {
    if (::pipe2(held, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    ::fcntl(held[1], F_SETPIPE_SZ, 4096);
    ::fcntl(held[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_adddup2(&actions, held[1], 1);
    state_->out_fd = held[0];
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  std::vector<std::string> argument_texts{options.program.string()};
  // After the script, sh takes the next argument as $0 and the rest as "$@": program /bin/x with
  // arguments a and b becomes exec "/bin/x" "a" "b". The exec keeps the process number, so pid_
  // names the program itself.
  if (options.open_file_limit != 0) {
    // The shell sets the limit on itself, then becomes the program.
    argument_texts = {
        "/bin/sh", "-c",
        "ulimit -n " + std::to_string(options.open_file_limit) + " && exec \"$0\" \"$@\"",
        options.program.string()};
  }
  argument_texts.insert(argument_texts.end(), options.args.begin(), options.args.end());
  auto environment_texts = environment_with(options.env);
  // Taken after the last insert, because growing the vector could move the strings and leave the
  // pointers dangling.
  auto argv = pointers_to(argument_texts);
  auto envp = pointers_to(environment_texts);
  // posix_spawn returns the error number instead of setting errno, so the message below is built
  // from `spawned`.
  const int spawned =
      posix_spawn(&pid_, argument_texts[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end too, the pipe would never report its end, even after the
  // child exits.
  if (held[1] >= 0) {
    ::close(held[1]);
  }
  if (spawned != 0) {
    pid_ = -1;
    state_->reaped = true;
    throw std::runtime_error("cannot start " + argument_texts[0] + ": " + std::strerror(spawned));
  }
  if (!options.hold_output) {
    // The child's file actions create this file, so it can be opened for reading only after the
    // spawn.
    state_->out_fd = ::open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
  }
}

RunningProgram::~RunningProgram() {
  if (!state_->reaped) {
    // Kills the child and collects it, so neither a running program nor a zombie outlives the
    // object.
    stop(SIGKILL);
  }
}

bool RunningProgram::running() {
  if (!state_->reaped) {
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &state_->status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // waitpid gives 0 while the child runs. Its number means the status is now stored, and an
    // error other than EINTR also counts as finished, so that callers do not loop forever.
    state_->reaped = done != 0;
  }
  return !state_->reaped;
}

bool RunningProgram::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    // Checked before the read: output written before the exit is then still taken in and searched
    // before the function gives up. Held output needs no such check, since the pipe reports its
    // own end.
    const bool ended = !state_->options.hold_output && !running();
    const auto output = state_->pump();
    const auto found = state_->out.find(text, state_->scanned);
    if (found != std::string::npos) {
      // The next search starts behind this match: with output "ready ready", the first wait for
      // "ready" sets 5 and the second finds the one at 6 and sets 11.
      state_->scanned = found + text.size();
      return true;
    }
    // Comes after the read and the search, so even a limit of zero finds text that is already
    // there.
    if (ended || output == State::Output::ended || Clock::now() >= deadline) {
      return false;
    }
    if (output != State::Output::more) {
      state_->idle();
    }
  }
}

const std::string& RunningProgram::output() const {
  return state_->out;
}

bool RunningProgram::wait_for_file(const std::filesystem::path& path,
                                   std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    std::error_code error;
    // Looks at the entry itself, so a symbolic link counts even when its target is missing.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      return true;
    }
    if (!running() || Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
}

void RunningProgram::send(int signal) {
  if (!state_->reaped) {
    ::kill(pid_, signal);
  }
}

ProgramRun RunningProgram::stop(int signal) {
  // Signal 0 sends nothing and leaves the program to end by itself.
  if (signal != 0) {
    send(signal);
  }
  return wait();
}

ProgramRun RunningProgram::wait() {
  const auto deadline = Clock::now() + state_->options.timeout;
  while (running()) {
    if (Clock::now() >= deadline) {
      send(SIGKILL);
      state_->timed_out = true;
      // This wait may block, since SIGKILL cannot be caught or ignored. It fills in the status
      // used below.
      while (::waitpid(pid_, &state_->status, 0) < 0 && errno == EINTR) {
      }
      state_->reaped = true;
      break;
    }
    // Reading while waiting keeps a child with held output from blocking on a full pipe and so
    // never ending.
    if (state_->pump() != State::Output::more) {
      state_->idle();
    }
  }
  // Takes what the child wrote between the last read and its end. Held output comes at most 256
  // bytes a call, so one call may not be enough.
  while (state_->pump() == State::Output::more) {
  }
  ProgramRun run;
  // Only one of exit_code and signal is set here; a program killed at the timeout reports signal 9
  // along with timed_out.
  if (WIFEXITED(state_->status)) {
    run.exit_code = WEXITSTATUS(state_->status);
  } else if (WIFSIGNALED(state_->status)) {
    run.signal = WTERMSIG(state_->status);
  }
  run.timed_out = state_->timed_out;
  run.out = state_->out;
  run.err = read_file(state_->logs / "stderr");
  return run;
}

}  // namespace brimhold::testing
