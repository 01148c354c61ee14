#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/process.hpp"
#include "support/error.hpp"

namespace brimhold::ui {

// What the screen says when no folder dialog program can be started.
inline constexpr const char* NO_FOLDER_DIALOG_TEXT =
    "Choosing a folder needs zenity or kdialog, and neither is installed.";

// The folder dialogs open at the moment, so that a launcher about to end can take them with it.
class FolderDialogs {
 public:
  // Ends every open dialog, with whatever it started, and opens no more from then on.
  void close_all();

  // Starts a dialog program in a process group of its own and keeps it on the list until
  // `closed` is told; fails once close_all has run.
  Result<platform::Process> open(const platform::SpawnRequest& request);
  void closed(const platform::Process& dialog);

 private:
  std::mutex mutex_;
  std::set<int> open_;
  bool closing_ = false;
};

// The launcher's own dialogs.
FolderDialogs& folder_dialogs();

// Asks the user for a folder with the desktop's own dialog (zenity, else kdialog), starting in
// `start` when given. Blocks until the dialog closes; absent when the user cancelled. Fails with
// NO_FOLDER_DIALOG_TEXT when neither program could be started.
Result<std::optional<std::filesystem::path>> choose_folder_with_dialog(
    const std::string& title, const std::optional<std::filesystem::path>& start,
    FolderDialogs& dialogs = folder_dialogs());

// Opens a folder in the file manager, or a web address in the browser, without waiting.
Status open_with_desktop(const std::string& target);

}  // namespace brimhold::ui
