#include "platform/file_manager.hpp"

#include <string>

#include "platform/process.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::platform {
namespace {

// Explorer by its full path under the Windows folder: a bare name would be looked up in this
// program's folder and the current folder first, where anyone who can write there could plant
// an explorer.exe of their own.
Result<std::filesystem::path> explorer_path() {
  std::wstring folder(MAX_PATH, L'\0');
  while (true) {
    const UINT length =
        ::GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) {
      return fail(windows_error());
    }
    if (length < folder.size()) {
      folder.resize(length);
      return std::filesystem::path(folder) / L"explorer.exe";
    }
    folder.resize(length + 1);
  }
}

}  // namespace

Status show_folder(const std::filesystem::path& folder) {
  auto explorer = explorer_path();
  if (!explorer) {
    return fail(std::move(explorer.error()));
  }
  // Explorer takes the folder as its one argument; it reads a path with backslashes only.
  std::filesystem::path shown = folder;
  shown.make_preferred();
  return spawn_detached(SpawnRequest{
      .program = *explorer,
      .arguments = {utf8_from_wide(shown.native())},
      .working_directory = {},
      .standard_input = StandardInput::Null,
      .standard_output = nullptr,
      .standard_error = nullptr,
      .new_session = false,
  });
}

}  // namespace brimhold::platform
