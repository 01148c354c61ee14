#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// How a child process ended.
struct ExitStatus {
  enum class Kind : std::uint8_t { Exited, Signaled };
  Kind kind = Kind::Exited;
  // The exit code, or the number of the signal that ended the process.
  std::uint32_t code = 0;

  bool success() const { return kind == Kind::Exited && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// "exit code: N" (N in decimal, or "0x" and lowercase hexadecimal when its highest bit is set)
// for an exit; "signal: N (SIGNAME)" for a process ended by a signal.
// What this system adds to a program's name to make its file name ("" or ".exe").
std::string_view program_file_suffix();

std::string exit_status_text(const ExitStatus& status);

enum class StandardInput : std::uint8_t { Inherit, Null };

// What to start and how. Handles left empty are inherited from this process.
struct SpawnRequest {
  std::filesystem::path program;
  // The arguments after the program's own path, each passed as one argument.
  std::vector<std::string> arguments;
  // Empty: this process's working folder.
  std::filesystem::path working_directory;
  StandardInput standard_input = StandardInput::Inherit;
  const File* standard_output = nullptr;
  const File* standard_error = nullptr;
  // Detaches the child from this process's terminal and session, in a group of its own that
  // end_process_group can end.
  bool new_session = false;
  // A program the player starts (the game) rather than a helper: it runs as it asks to, a
  // console program in a console window of its own, and one whose manifest asks for an
  // administrator's rights through the system's consent prompt (where the system has one; it
  // then gets standard handles of its own). A helper never gets a console window.
  bool started_by_player = false;
  // With `new_session`: the child ends when this process ends, killed or not. On Windows the
  // child's job kills it once this process's handle to the job closes (it is in the job before it
  // runs); on Linux the child asks for it itself, with end_with_parent_process, since a spawned
  // child's parent-death signal can only be set from inside it. There its environment names this
  // process (BRIMHOLD_PARENT_PROCESS_ID), so that a child whose parent ended before it could ask
  // ends too.
  bool end_with_parent = false;
};

// A started child process. It is never terminated by its owner: when the owner lets it go
// without waiting, a background waiter collects its end.
class Process {
 public:
  // `handle` is the system's handle of the process where the system has one besides its id.
  explicit Process(int pid, NativeHandle handle = NO_NATIVE_HANDLE) : pid_(pid), handle_(handle) {}
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int id() const { return pid_; }
  // Blocks until the child ends. A failed wait leaves the process as it was.
  Result<ExitStatus> wait();

 private:
  // Hands a child that was not waited for to a background waiter: each system's own.
  void release();
  int pid_ = -1;
  NativeHandle handle_ = NO_NATIVE_HANDLE;
};

// Starts the program with the environment of this process. A program that cannot be started
// fails with the system's reason.
Result<Process> spawn(const SpawnRequest& request);
// Starts the program and lets it run on its own.
Status spawn_detached(const SpawnRequest& request);

// Called first by a program that must not outlive the process that started it: on Linux it is
// killed when its parent ends, and ends at once (exit code 1) when the process that spawned it
// has already ended: the one its environment names (SpawnRequest::end_with_parent), or else its
// parent on entry. Elsewhere it does nothing; there the parent arranges it
// (SpawnRequest::end_with_parent).
void end_with_parent_process();

}  // namespace brimhold::platform
