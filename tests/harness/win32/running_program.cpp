// Child programs on Windows: CreateProcessW with only the given handles inherited, output to a
// file or a small pipe, TerminateProcess for every stop, and the process list with each
// process's command line.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <stdexcept>
#include <thread>
#include <utility>

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The pipe of held output: about one page, as on Linux.
constexpr DWORD HELD_PIPE_BYTES = 4096;
// What a stopped program's exit code reads: the "signal" that ended it, as a shell shows it.
constexpr UINT STOPPED_EXIT_BASE = 128;

// Owns one handle and closes it once, hence no copies. Windows reports failure as null from some
// calls (OpenProcess) and INVALID_HANDLE_VALUE from others (CreateFileW); both are stored as null,
// so one test covers them.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : value(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE handle = nullptr) {
    if (value != nullptr) {
      ::CloseHandle(value);
    }
    value = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
  explicit operator bool() const { return value != nullptr; }
};

std::wstring widen(std::string_view text) {
  if (text.empty()) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text never reaches it.
    return {};
  }
  // The first call only measures. As the length is given, no ending NUL is counted: the two UTF-8
  // bytes of "é" give a size of 1.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string system_text(DWORD code) {
  return "system error " + std::to_string(code);
}

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
void append_argument(std::wstring& line, const std::wstring& argument) {
  // The first argument gets no space before it: CommandLineToArgvW would read a leading space as
  // an empty program name.
  if (!line.empty()) {
    line += L' ';
  }
  // An empty argument must be quoted too, or it would vanish from the line and shift those after
  // it.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    // Backslashes are held back until the next character shows whether they stand before a quote;
    // elsewhere they are literal and stay single. One backslash before a quote becomes 1 * 2 + 1 =
    // 3, then the quote.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// This process's environment with `additions` set on top, as a block for CreateProcessW.
std::wstring environment_with(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a row of NUL-ended strings closed by an empty one, so each step skips an
    // entry's length plus its NUL.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring text(entry);
      const bool replaced = std::any_of(additions.begin(), additions.end(), [&](const auto& a) {
        const std::wstring name = widen(a.first) + L"=";
        return ::CompareStringOrdinal(text.c_str(), static_cast<int>(name.size()), name.c_str(),
                                      static_cast<int>(name.size()), TRUE) == CSTR_EQUAL &&
               text.size() >= name.size();
      });
      if (!replaced) {
        entries.push_back(text);
      }
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : additions) {
    entries.push_back(widen(name) + L"=" + widen(value));
  }
  // Windows wants the block sorted by name, without regard to case.
  std::ranges::sort(entries, [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // This extra NUL is the empty string that ends the block: A=1 and B=2 become A=1, NUL, B=2, NUL,
  // NUL.
  block += L'\0';
  return block;
}

// The caller owns the result, which is never INVALID_HANDLE_VALUE because failure throws. The wide
// sharing lets this process open the output file for reading while the child still writes to it.
HANDLE inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path.string() + ": " + system_text(::GetLastError()));
  }
  return file;
}

// The command line of another process, read from its process parameters in its memory (Wine
// does not answer the direct query for it).
std::wstring command_line_of(HANDLE process) {
  using Query = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  if (query == nullptr ||
      query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
    return {};
  }
  // The addresses found on the way belong to the other process, so each step copies its block into
  // a local one before following the next pointer. A step that fails gives an empty text.
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  // Only as far as the parameters' address: the rest of the block need not be readable.
  const SIZE_T peb_part = offsetof(PEB, ProcessParameters) + sizeof peb.ProcessParameters;
  if (!::ReadProcessMemory(process, basic.PebBaseAddress, &peb, peb_part, nullptr) ||
      !::ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters,
                           nullptr)) {
    return {};
  }
  // Length counts bytes and leaves out any ending NUL: 20 bytes make a text of 10 units.
  std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!::ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                           parameters.CommandLine.Length, nullptr)) {
    return {};
  }
  return text;
}

}  // namespace

struct RunningProgram::State {
  ProgramOptions options;
  // Declared before the handles and therefore destroyed after them, so the output file is closed
  // by the time the folder object goes.
  TempDir logs;
  Handle process;
  Handle out;  // the read end of the held pipe, or the output file opened for reading
  std::string out_text;
  std::size_t scanned = 0;
  bool ended = false;
  DWORD exit_code = 0;
  int stopped_by = 0;  // the signal of a stop that ended the program
  bool timed_out = false;

  enum class Output { more, waiting, ended };

  // A held pipe gives at most one buffer per call, so the caller decides how fast the program may
  // go on writing; an output file is read up to its present end in one call, which then returns
  // `waiting`.
  Output pump() {
    char buffer[256];
    while (true) {
      DWORD available = 0;
      if (options.hold_output) {
        // ReadFile on an empty pipe would block, so the pipe is asked first. The peek fails once
        // the write end is closed everywhere and the data has been read.
        if (!::PeekNamedPipe(out.value, nullptr, 0, nullptr, &available, nullptr)) {
          return Output::ended;
        }
        if (available == 0) {
          return Output::waiting;
        }
      }
      DWORD got = 0;
      const DWORD want = options.hold_output ? std::min<DWORD>(available, sizeof buffer)
                                             : static_cast<DWORD>(sizeof buffer);
      if (!::ReadFile(out.value, buffer, want, &got, nullptr)) {
        return options.hold_output ? Output::ended : Output::waiting;
      }
      if (got == 0) {
        return Output::waiting;
      }
      out_text.append(buffer, got);
      if (options.hold_output) {
        return Output::more;
      }
    }
  }

  void collect_end() {
    // Waiting for zero milliseconds just asks whether the process has ended. The exit code alone
    // cannot tell, since a running process reads as 259, which a program may also return.
    if (!ended && ::WaitForSingleObject(process.value, 0) == WAIT_OBJECT_0) {
      ::GetExitCodeProcess(process.value, &exit_code);
      ended = true;
    }
  }
};

bool wait_for_process_end(const std::string& pid, std::chrono::milliseconds limit) {
  const Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid))));
  if (!process) {
    // A process that cannot be opened counts as ended. Text that is no number makes std::stoul
    // throw before this.
    return true;
  }
  return ::WaitForSingleObject(process.value, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void kill_processes_naming_text(std::string_view text) {
  const std::wstring needle = widen(text);
  const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    return;
  }
  std::vector<HANDLE> killed;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.value, &entry); more;
       more = ::Process32NextW(snapshot.value, &entry)) {
    // This process may carry the text in its own command line, so it is passed over.
    if (entry.th32ProcessID == ::GetCurrentProcessId()) {
      continue;
    }
    Handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                      entry.th32ProcessID));
    if (process && command_line_of(process.value).find(needle) != std::wstring::npos) {
      ::TerminateProcess(process.value, STOPPED_EXIT_BASE + KILL_SIGNAL);
      // The exchange empties the Handle, so its destructor leaves the process handle open for the
      // wait below.
      killed.push_back(std::exchange(process.value, nullptr));
    }
  }
  // TerminateProcess returns before a process is gone. Waiting starts after the walk, so the
  // processes end side by side; each wait gives up after five seconds.
  for (const HANDLE process : killed) {
    ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
  }
}

RunningProgram::RunningProgram(const ProgramOptions& options) : state_(std::make_unique<State>()) {
  if (options.open_file_limit != 0) {
    throw std::runtime_error("an open-file limit is set only on POSIX systems");
  }
  state_->options = options;
  const auto out_path = state_->logs / "stdout";
  const auto err_path = state_->logs / "stderr";

  Handle input(inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING));
  // This and the other local handles close when the constructor returns. For a held pipe that
  // matters: a write end kept open here would stop pump() from ever seeing the pipe end.
  Handle output;
  if (options.hold_output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, HELD_PIPE_BYTES)) {
      throw std::runtime_error("CreatePipe: " + system_text(::GetLastError()));
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    state_->out.reset(read_end);
    output.reset(write_end);
  } else {
    output.reset(inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS));
  }
  Handle error(inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS));

  // Only these three handles reach the child.
  HANDLE inherited[] = {input.value, output.value, error.value};
  // The first call is expected to fail: it only reports how many bytes a list with one attribute
  // needs.
  SIZE_T attributes_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  std::vector<unsigned char> attributes_buffer(attributes_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_buffer.data());
  // The list keeps a pointer to `inherited` rather than a copy, so that array and the buffer must
  // both live until CreateProcessW has run.
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    throw std::runtime_error("process attributes: " + system_text(::GetLastError()));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.value;
  startup.StartupInfo.hStdOutput = output.value;
  startup.StartupInfo.hStdError = error.value;
  startup.lpAttributeList = attributes;

  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring command_line;
  append_argument(command_line, options.program.wstring());
  for (const std::string& argument : options.args) {
    append_argument(command_line, widen(argument));
  }
  std::wstring environment = environment_with(options.env);
  const std::wstring cwd = options.cwd.wstring();
  PROCESS_INFORMATION started{};
  const BOOL created = ::CreateProcessW(
      options.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
      environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &started);
  // Saved at once, since the cleanup call that follows could replace the error code.
  const DWORD failure = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) {
    state_->ended = true;
    throw std::runtime_error("cannot start " + options.program.string() + ": " +
                             system_text(failure));
  }
  ::CloseHandle(started.hThread);
  state_->process.reset(started.hProcess);
  pid_ = static_cast<pid_t>(started.dwProcessId);
  // A second handle with a read position of its own: it starts at the beginning of the file, and
  // the child's writes do not move it.
  if (!options.hold_output) {
    state_->out.reset(::CreateFileW(out_path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
}

RunningProgram::~RunningProgram() {
  if (running()) {
    stop(KILL_SIGNAL);
  }
}

bool RunningProgram::running() {
  state_->collect_end();
  return !state_->ended;
}

// Each match moves `scanned` past itself, so repeated calls find successive occurrences. In "ready
// ready" the first call stops at 0 + 5 = 5, and the second finds the text at 6 and stops at 11.
bool RunningProgram::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    // Asked before reading, so what the program wrote just before its end is still read and
    // searched before this gives up.
    const bool ended = !running();
    const auto output = state_->pump();
    const auto found = state_->out_text.find(text, state_->scanned);
    if (found != std::string::npos) {
      state_->scanned = found + text.size();
      return true;
    }
    if ((ended && output != State::Output::more) || output == State::Output::ended ||
        Clock::now() >= deadline) {
      return false;
    }
    if (output != State::Output::more) {
      std::this_thread::sleep_for(5ms);
    }
  }
}

// Holds only what pump() has read so far; the reference sees later output as further calls add it.
const std::string& RunningProgram::output() const {
  return state_->out_text;
}

bool RunningProgram::wait_for_file(const std::filesystem::path& path,
                                   std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing counts as present.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      return true;
    }
    if (!running() || Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
}

// Whatever the signal, the program ends at once with no chance to clean up. The number is recorded
// only when TerminateProcess accepts, and the process may still exist briefly afterwards.
void RunningProgram::send(int signal) {
  if (running() && ::TerminateProcess(state_->process.value, STOPPED_EXIT_BASE + signal)) {
    state_->stopped_by = signal;
  }
}

ProgramRun RunningProgram::stop(int signal) {
  // Zero sends nothing and just waits for the program to end by itself.
  if (signal != 0) {
    send(signal);
  }
  return wait();
}

ProgramRun RunningProgram::wait() {
  // The time allowed runs from this call, not from the start of the program.
  const auto deadline = Clock::now() + state_->options.timeout;
  while (running()) {
    if (Clock::now() >= deadline) {
      send(KILL_SIGNAL);
      state_->timed_out = true;
      ::WaitForSingleObject(state_->process.value, INFINITE);
      // The wait above is needed first: until the process is really gone, this would find it
      // running and leave the exit code at 0.
      state_->collect_end();
      break;
    }
    // Reading goes on during the wait because a program with held output blocks once its pipe is
    // full. The pause of up to 5 ms comes only when there was nothing to read, and ends early if
    // the program does.
    if (state_->pump() != State::Output::more) {
      ::WaitForSingleObject(state_->process.value, 5);
    }
  }
  // Takes what was left at the end: 1,000 bytes in a held pipe need four reads of up to 256. It
  // stops at an empty pipe, even if another process still has the write end open.
  while (state_->pump() == State::Output::more) {
  }
  ProgramRun run;
  // Both must agree: after send(15) an exit code of 128 + 15 = 143 is reported as signal 15, while
  // a program that returns 143 by itself keeps it as its exit code.
  if (state_->stopped_by != 0 &&
      state_->exit_code == STOPPED_EXIT_BASE + static_cast<DWORD>(state_->stopped_by)) {
    run.signal = state_->stopped_by;
  } else {
    run.exit_code = static_cast<int>(state_->exit_code);
  }
  run.timed_out = state_->timed_out;
  // All output since the start, including what wait_for_output() has already matched.
  run.out = state_->out_text;
  run.err = read_file(state_->logs / "stderr");
  return run;
}

}  // namespace brimhold::testing
