#include "platform/running_programs.hpp"

// windows.h first: the tool help header builds on its types.
#include "platform/win32/windows.hpp"

#include <tlhelp32.h>

#include <string>

#include "platform/win32/handle_identity.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// Room for the longest path the system can report.
constexpr DWORD IMAGE_PATH_UNITS = 32768;

// The image path of process `id` in the ordinary drive-letter form; empty when the process
// cannot be opened with the limited query right or its path cannot be read.
std::wstring image_path_of(DWORD id, std::wstring& buffer) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) {
    return {};
  }
  DWORD length = IMAGE_PATH_UNITS;
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) {
    return {};
  }
  return buffer.substr(0, length);
}

// The identity of the file at the image path, read by that name: a running program's file can
// be renamed but not removed or written, so the name leads to it unless it was renamed.
std::optional<FileIdentity> identity_at(const std::wstring& image) {
  UniqueHandle file(::CreateFileW(system_path(std::filesystem::path(image)).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!file) {
    return std::nullopt;
  }
  return identity_of_handle(file.get());
}

}  // namespace

Result<std::vector<RunningProgram>> running_programs() {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    return fail(windows_error());
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<RunningProgram> programs;
  if (!::Process32FirstW(snapshot.get(), &entry)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_NO_MORE_FILES) {
      return programs;
    }
    return fail(windows_error(code));
  }
  std::wstring buffer(IMAGE_PATH_UNITS, L'\0');
  do {
    // Processes of other users, protected ones and ones that ended meanwhile are skipped.
    std::wstring image = image_path_of(entry.th32ProcessID, buffer);
    if (image.empty()) {
      continue;
    }
    auto identity = identity_at(image);
    programs.push_back({std::filesystem::path(std::move(image)), identity});
  } while (::Process32NextW(snapshot.get(), &entry));
  return programs;
}

}  // namespace brimhold::platform
