#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace brimhold::platform {

// What the screen says when this system has no folder chooser to open (POSIX desktops without
// zenity or kdialog; Windows always has its common folder dialog).
inline constexpr const char* NO_FOLDER_CHOOSER_TEXT =
    "Choosing a folder needs zenity or kdialog, and neither is installed.";

// The folder choosers open at the moment, so that a program about to end can take them with it.
class FolderChoosers {
 public:
  FolderChoosers();
  ~FolderChoosers();
  FolderChoosers(const FolderChoosers&) = delete;
  FolderChoosers& operator=(const FolderChoosers&) = delete;

  // Ends every open chooser, with whatever it started, and opens no more from then on. (A
  // chooser that runs inside this process ends with it.)
  void close_all();

  // What this system keeps of the open choosers.
  struct Open;
  Open& open() { return *open_; }

 private:
  std::unique_ptr<Open> open_;
};

// The program's own choosers.
FolderChoosers& folder_choosers();

// Asks the user for a folder with the system's own folder chooser, titled `title` and opening in
// `start` when given: on Windows the common folder dialog, in front of this program's window and
// modal to it; elsewhere the desktop's dialog program (zenity, else kdialog). Blocks until the
// chooser closes; absent when the user cancelled. Fails with NO_FOLDER_CHOOSER_TEXT when the
// system has no chooser, and once `choosers` are closing.
Result<std::optional<std::filesystem::path>> choose_folder(
    const std::string& title, const std::optional<std::filesystem::path>& start,
    FolderChoosers& choosers = folder_choosers());

}  // namespace brimhold::platform
