#include "platform/private_file.hpp"

// clang-format off
#include "platform/win32/windows.hpp"
#include <sddl.h>
// clang-format on

#include <memory>
#include <string>

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

struct LocalFree {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFree>;

// The SID of the user this process runs as, in its "S-1-5-..." form.
Result<std::wstring> own_user_sid() {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return fail(windows_error());
  }
  const UniqueHandle token(raw_token);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) {
    return fail(windows_error());
  }
  std::unique_ptr<std::byte[]> buffer(new std::byte[size]);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) {
    return fail(windows_error());
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return fail(windows_error());
  }
  const LocalMemory<wchar_t> owned(text);
  return std::wstring(text);
}

// A security descriptor from its text form, freed by its owner.
Result<LocalMemory<void>> descriptor_from(const std::wstring& text) {
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &raw_descriptor, nullptr)) {
    return fail(windows_error());
  }
  return LocalMemory<void>(raw_descriptor);
}

}  // namespace

Status make_owned_folder(const std::filesystem::path& path) {
  auto sid = own_user_sid();
  if (!sid) {
    return fail(std::move(sid.error()));
  }
  // Protected (nothing inherited from above); this user, SYSTEM and Administrators have full
  // access, handed on to every file and folder inside.
  auto descriptor =
      descriptor_from(L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  if (!descriptor) {
    return fail(std::move(descriptor.error()));
  }
  SECURITY_ATTRIBUTES security{.nLength = sizeof(SECURITY_ATTRIBUTES),
                               .lpSecurityDescriptor = descriptor->get(),
                               .bInheritHandle = FALSE};
  if (!::CreateDirectoryW(system_path(path).c_str(), &security)) {
    return fail(windows_error());
  }
  return {};
}

Result<File> create_private_file(const std::filesystem::path& path) {
  auto sid = own_user_sid();
  if (!sid) {
    return fail(std::move(sid.error()));
  }
  // Protected: nothing is inherited from the folder; the user alone has full access.
  auto descriptor = descriptor_from(L"D:P(A;;FA;;;" + *sid + L")");
  if (!descriptor) {
    return fail(std::move(descriptor.error()));
  }
  SECURITY_ATTRIBUTES security{.nLength = sizeof(SECURITY_ATTRIBUTES),
                               .lpSecurityDescriptor = descriptor->get(),
                               .bInheritHandle = FALSE};
  // CREATE_NEW fails on any existing entry, links and junctions included, never following one.
  HANDLE handle =
      ::CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(windows_error());
  }
  return File(reinterpret_cast<NativeHandle>(handle));
}

}  // namespace brimhold::platform
