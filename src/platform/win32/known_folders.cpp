#include "platform/known_folders.hpp"

#include <shlobj.h>

#include <string>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::platform {
namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* text = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
  // The text is the caller's to free, even when the call failed.
  std::filesystem::path folder;
  if (SUCCEEDED(result) && text != nullptr) {
    folder = std::filesystem::path(std::wstring(text));
  }
  ::CoTaskMemFree(text);
  if (FAILED(result)) {
    return fail(windows_error(static_cast<unsigned long>(result)));
  }
  return folder;
}

}  // namespace

Result<std::filesystem::path> roaming_data_folder() {
  return known_folder(FOLDERID_RoamingAppData);
}

Result<std::filesystem::path> local_data_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

Result<std::filesystem::path> current_executable_path() {
  // The path may be longer than the classic limit; the buffer grows until it fits.
  std::wstring text(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) {
      return fail(windows_error());
    }
    if (length < text.size()) {
      text.resize(length);
      return std::filesystem::path(std::move(text));
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace brimhold::platform
