#include "platform/win32/rename_and_delete.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace brimhold::platform {
namespace {

// Information classes and flags of the native API (ntifs.h), which mingw-w64 does not declare.
constexpr ULONG RENAME_CLASSIC = 10;       // FileRenameInformation
constexpr ULONG DISPOSITION_CLASSIC = 13;  // FileDispositionInformation
constexpr ULONG DISPOSITION_EX = 64;       // FileDispositionInformationEx
constexpr ULONG RENAME_EX = 65;            // FileRenameInformationEx

constexpr ULONG RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr ULONG RENAME_POSIX_SEMANTICS = 0x2;
constexpr ULONG RENAME_IGNORE_READONLY_ATTRIBUTE = 0x40;

constexpr ULONG DISPOSITION_DELETE = 0x1;
constexpr ULONG DISPOSITION_POSIX_SEMANTICS = 0x2;
constexpr ULONG DISPOSITION_IGNORE_READONLY_ATTRIBUTE = 0x10;

constexpr NTSTATUS NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121);

// FILE_RENAME_INFORMATION: the classic form's BOOLEAN and the extended form's flags share the
// first field, so one layout serves both.
struct RenameInformation {
  ULONG flags;
  HANDLE root;
  ULONG name_bytes;
  WCHAR name[1];
};

// The system or volume knows no such request: the classic form is tried instead.
bool is_refused_form(NTSTATUS status) {
  return status == NOT_IMPLEMENTED || status == INVALID_INFO_CLASS || status == INVALID_PARAMETER ||
         status == NOT_SUPPORTED;
}

NTSTATUS set_information(HANDLE entry, void* information, std::size_t bytes, ULONG kind) {
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(entry, &io, information, static_cast<ULONG>(bytes),
                                static_cast<FILE_INFORMATION_CLASS>(kind));
}

DWORD code_of(NTSTATUS status) {
  return status >= 0 ? NO_ERROR : dos_code(status);
}

}  // namespace

DWORD rename_entry(HANDLE entry, HANDLE folder, std::wstring_view name, bool replace) {
  const std::size_t bytes = offsetof(RenameInformation, name) + (name.size() + 1) * sizeof(WCHAR);
  std::vector<std::byte> buffer(bytes);
  auto* information = reinterpret_cast<RenameInformation*>(buffer.data());
  information->root = folder;
  information->name_bytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  std::copy(name.begin(), name.end(), information->name);

  information->flags = RENAME_POSIX_SEMANTICS | RENAME_IGNORE_READONLY_ATTRIBUTE |
                       (replace ? RENAME_REPLACE_IF_EXISTS : 0);
  const NTSTATUS extended = set_information(entry, information, bytes, RENAME_EX);
  if (!is_refused_form(extended)) {
    return code_of(extended);
  }
  information->flags = replace ? 1 : 0;  // ReplaceIfExists
  return code_of(set_information(entry, information, bytes, RENAME_CLASSIC));
}

DWORD delete_entry(HANDLE entry) {
  ULONG flags =
      DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS | DISPOSITION_IGNORE_READONLY_ATTRIBUTE;
  const NTSTATUS extended = set_information(entry, &flags, sizeof flags, DISPOSITION_EX);
  if (!is_refused_form(extended)) {
    return code_of(extended);
  }
  BOOLEAN delete_file = TRUE;
  const NTSTATUS classic =
      set_information(entry, &delete_file, sizeof delete_file, DISPOSITION_CLASSIC);
  if (classic != CANNOT_DELETE) {
    return code_of(classic);
  }
  // A read-only file refuses the classic delete until the flag is off (the handle may write
  // attributes for that).
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) {
    return ::GetLastError();
  }
  basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  if (!::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic)) {
    return ::GetLastError();
  }
  return code_of(set_information(entry, &delete_file, sizeof delete_file, DISPOSITION_CLASSIC));
}

bool is_held_error(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
}

bool is_harmless_flush_refusal(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_PARAMETER || code == ERROR_ACCESS_DENIED;
}

}  // namespace brimhold::platform
