#include "platform/folder_chooser.hpp"

#include "platform/win32/com_apartment.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

// After windows.h: the shell's interfaces build on its types.
#include <objbase.h>
#include <shobjidl.h>

#include <mutex>

namespace brimhold::platform {

// The common dialog runs inside this process, on the thread that asked: it ends with the process,
// so only the refusal of new choosers is kept.
struct FolderChoosers::Open {
  std::mutex mutex;
  bool closing = false;
};

namespace {

// A COM interface pointer, released when it goes out of scope.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_ != nullptr) {
      pointer_->Release();
    }
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;

  Interface* operator->() const { return pointer_; }
  Interface** out() { return &pointer_; }
  void** out_void() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

Error com_error(HRESULT result, const char* step) {
  return windows_error(static_cast<DWORD>(result)).context(step);
}

// This program's window: the visible top-level window no other window owns.
HWND program_window() {
  HWND found = nullptr;
  ::EnumWindows(
      [](HWND window, LPARAM found_window) -> BOOL {
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        if (process != ::GetCurrentProcessId() || !::IsWindowVisible(window) ||
            ::GetWindow(window, GW_OWNER) != nullptr) {
          return TRUE;
        }
        *reinterpret_cast<HWND*>(found_window) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

FolderChoosers::FolderChoosers() : open_(std::make_unique<Open>()) {}
FolderChoosers::~FolderChoosers() = default;

void FolderChoosers::close_all() {
  const std::lock_guard lock(open_->mutex);
  open_->closing = true;
}

FolderChoosers& folder_choosers() {
  static FolderChoosers choosers;
  return choosers;
}

Result<std::optional<std::filesystem::path>> choose_folder(
    const std::string& title, const std::optional<std::filesystem::path>& start,
    FolderChoosers& choosers) {
  {
    const std::lock_guard lock(choosers.open().mutex);
    if (choosers.open().closing) {
      return fail("The launcher is closing");
    }
  }
  // A single-threaded apartment, as the shell's dialogs want.
  const ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(apartment.result())) {
    return fail(com_error(apartment.result(), "Open the folder dialog"));
  }
  ComPointer<IFileOpenDialog> dialog;
  if (HRESULT made = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IFileOpenDialog, dialog.out_void());
      FAILED(made)) {
    return fail(com_error(made, "Open the folder dialog"));
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
  dialog->SetTitle(wide_from_utf8(title).c_str());
  if (start && !start->empty()) {
    // Opens in the current folder when it exists; otherwise wherever the dialog would.
    ComPointer<IShellItem> folder;
    std::filesystem::path shown = *start;
    shown.make_preferred();
    if (SUCCEEDED(::SHCreateItemFromParsingName(shown.c_str(), nullptr, IID_IShellItem,
                                                folder.out_void()))) {
      dialog->SetFolder(folder.operator->());
    }
  }
  const HRESULT shown = dialog->Show(program_window());
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    return std::optional<std::filesystem::path>();
  }
  if (FAILED(shown)) {
    return fail(com_error(shown, "Open the folder dialog"));
  }
  ComPointer<IShellItem> chosen;
  if (HRESULT got = dialog->GetResult(chosen.out()); FAILED(got)) {
    return fail(com_error(got, "Read the chosen folder"));
  }
  wchar_t* name = nullptr;
  if (HRESULT named = chosen->GetDisplayName(SIGDN_FILESYSPATH, &name); FAILED(named)) {
    return fail(com_error(named, "Read the chosen folder"));
  }
  std::filesystem::path folder(name);
  ::CoTaskMemFree(name);
  return std::optional<std::filesystem::path>(std::move(folder));
}

}  // namespace brimhold::platform
