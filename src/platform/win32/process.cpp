#include "platform/process.hpp"

#include <fmt/format.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/command_line.hpp"
#include "platform/win32/process_groups.hpp"
#include "platform/win32/shell_execute.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

constexpr std::uint32_t HIGHEST_BIT = 0x80000000U;

// "The requested operation requires elevation." (winerror.h; mingw-w64 leaves it out.)
constexpr DWORD ELEVATION_REQUIRED = 740;

HANDLE raw(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// An inheritable copy of `handle` for one child; the original stays private to this process.
Result<UniqueHandle> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return fail(windows_error());
  }
  return UniqueHandle(copy);
}

// The null device, readable and inheritable: a child reading it sees the end at once.
Result<UniqueHandle> null_input() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!handle) {
    return fail(windows_error());
  }
  return handle;
}

// The child's copy of one standard handle: the given file, or this process's own one; none
// when this process has none either.
Result<UniqueHandle> standard_handle(const File* given, DWORD own) {
  if (given != nullptr) {
    return inheritable_copy(raw(given->native_handle()));
  }
  const HANDLE handle = ::GetStdHandle(own);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return UniqueHandle();
  }
  return inheritable_copy(handle);
}

// The attribute list that lets the child inherit exactly `handles` and nothing else of ours.
class InheritedHandles {
 public:
  InheritedHandles() = default;
  ~InheritedHandles() {
    if (list_ != nullptr) {
      ::DeleteProcThreadAttributeList(list_);
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  Status prepare(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::byte[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return fail(windows_error());
    }
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return fail(windows_error());
    }
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<std::byte[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job object for a child of its own group, or none where the system refuses one (a job this
// process runs in that forbids nesting, for example); the group then holds the child alone.
// With `kill_on_close` the system ends the child once the last handle to the job closes, which
// happens when this process ends, however it ends.
UniqueHandle job_for(HANDLE child, bool kill_on_close) {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    return UniqueHandle();
  }
  if (kill_on_close) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  if (!::AssignProcessToJobObject(job.get(), child)) {
    return UniqueHandle();
  }
  return job;
}

void wait_quietly(HANDLE process, int id) {
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  forget_group(id);
}

// A program whose manifest asks for an administrator's rights cannot be created by this
// (unelevated) process: the shell starts it after the system's consent prompt, and hands back
// its process handle, so it is watched like any other.
Result<Process> start_elevated(const SpawnRequest& request,
                               const std::vector<std::wstring>& arguments) {
  std::filesystem::path program = request.program;
  program.make_preferred();
  std::filesystem::path folder = request.working_directory;
  folder.make_preferred();
  auto started = shell_open(ShellRequest{.file = program.native(),
                                         .parameters = argument_text(arguments),
                                         .directory = folder.native()});
  if (!started) {
    return fail(std::move(started.error()));
  }
  if (!*started) {
    return fail(windows_error(ERROR_INVALID_HANDLE));
  }
  const int id = static_cast<int>(::GetProcessId(started->get()));
  return Process(id, reinterpret_cast<NativeHandle>(started->release()));
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (status.kind == ExitStatus::Kind::Signaled) {
    return fmt::format("signal: {}", status.code);
  }
  // Windows ends crashed programs with an NTSTATUS code, which reads best in hexadecimal.
  if ((status.code & HIGHEST_BIT) != 0) {
    return fmt::format("exit code: 0x{:x}", status.code);
  }
  return fmt::format("exit code: {}", status.code);
}

void Process::release() {
  if (handle_ == NO_NATIVE_HANDLE) {
    return;
  }
  HANDLE process = raw(std::exchange(handle_, NO_NATIVE_HANDLE));
  const int id = std::exchange(pid_, -1);
  try {
    // The child's group stays known until the child ends.
    std::thread([process, id] { wait_quietly(process, id); }).detach();
  } catch (...) {
    ::CloseHandle(process);
    forget_group(id);
  }
}

Result<ExitStatus> Process::wait() {
  if (handle_ == NO_NATIVE_HANDLE) {
    return fail(windows_error(ERROR_INVALID_HANDLE));
  }
  if (::WaitForSingleObject(raw(handle_), INFINITE) != WAIT_OBJECT_0) {
    return fail(windows_error());
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(raw(handle_), &code)) {
    return fail(windows_error());
  }
  ::CloseHandle(raw(std::exchange(handle_, NO_NATIVE_HANDLE)));
  forget_group(std::exchange(pid_, -1));
  return ExitStatus{ExitStatus::Kind::Exited, static_cast<std::uint32_t>(code)};
}

Result<Process> spawn(const SpawnRequest& request) {
  auto input = request.standard_input == StandardInput::Null
                   ? null_input()
                   : standard_handle(nullptr, STD_INPUT_HANDLE);
  if (!input) {
    return fail(std::move(input.error()));
  }
  auto output = standard_handle(request.standard_output, STD_OUTPUT_HANDLE);
  if (!output) {
    return fail(std::move(output.error()));
  }
  auto error = standard_handle(request.standard_error, STD_ERROR_HANDLE);
  if (!error) {
    return fail(std::move(error.error()));
  }
  std::vector<HANDLE> inherited;
  for (const UniqueHandle* handle : {&*input, &*output, &*error}) {
    if (*handle) {
      inherited.push_back(handle->get());
    }
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // A program the player starts from a launcher without standard handles (the window) keeps
  // those of the console it gets, so that a console game's output shows there.
  const bool pass_handles = !inherited.empty() || !request.started_by_player;
  startup.StartupInfo.dwFlags = pass_handles ? STARTF_USESTDHANDLES : 0;
  startup.StartupInfo.hStdInput = input->get();
  startup.StartupInfo.hStdOutput = output->get();
  startup.StartupInfo.hStdError = error->get();
  InheritedHandles handles;
  if (!inherited.empty()) {
    if (auto prepared = handles.prepare(inherited); !prepared) {
      return fail(std::move(prepared.error()));
    }
    startup.lpAttributeList = handles.list();
  }

  std::vector<std::wstring> arguments;
  arguments.reserve(request.arguments.size());
  for (const std::string& argument : request.arguments) {
    arguments.push_back(wide_from_utf8(argument));
  }
  const std::wstring& program = request.program.native();
  std::wstring line = command_line(program, arguments);
  // A bare program name is looked up as the system does for a command (with ".exe" added, in
  // the program's folder, the system folders and PATH); a path is used as it is.
  const bool bare = !request.program.has_parent_path();
  const std::wstring application = bare ? std::wstring() : system_path(request.program);
  const std::wstring folder = request.working_directory.native();

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (!request.started_by_player) {
    flags |= CREATE_NO_WINDOW;
  }
  if (!inherited.empty()) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (request.new_session) {
    // Held until it is in its job, so that nothing it starts escapes the group.
    flags |= CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  }
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(bare ? nullptr : application.c_str(), line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                        &started)) {
    const DWORD code = ::GetLastError();
    if (code == ELEVATION_REQUIRED && request.started_by_player && !request.new_session) {
      return start_elevated(request, arguments);
    }
    return fail(windows_error(code));
  }
  UniqueHandle thread(started.hThread);
  UniqueHandle process(started.hProcess);
  const int id = static_cast<int>(started.dwProcessId);
  if (request.new_session) {
    HANDLE leader = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    ::DuplicateHandle(self, process.get(), self, &leader, 0, FALSE, DUPLICATE_SAME_ACCESS);
    remember_group(id, job_for(process.get(), request.end_with_parent), UniqueHandle(leader));
    ::ResumeThread(thread.get());
  }
  return Process(id, reinterpret_cast<NativeHandle>(process.release()));
}

std::string_view program_file_suffix() {
  return ".exe";
}

void end_with_parent_process() {
  // The parent's job ends this process (SpawnRequest::end_with_parent).
}

}  // namespace brimhold::platform
