/*
 * Asks for a folder through an external dialog program and passes targets to the desktop's opener.
 * choose_folder_with_dialog tries zenity and then kdialog; run_dialog starts each through
 * FolderDialogs, waits for it and reads the answer from a temporary file. FolderDialogs keeps the
 * ids of open dialogs under a mutex, so that close_all can end them from another thread while a
 * worker waits.
 */
#include "ui/desktop.hpp"

#include <array>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/process_group.hpp"

namespace brimhold::ui {

namespace {

// A file the dialog writes its answer to, removed when done.
class AnswerFile {
 public:
  AnswerFile() {
    std::random_device random;
    std::error_code ignored;
    const auto folder = std::filesystem::temp_directory_path(ignored);
    // Tries up to 16 random names and keeps the first that can be created. If none can, file_
    // stays empty, file() returns null and the destructor removes nothing.
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
      path_ = folder / fmt::format("brimhold-folder-choice-{:08x}", random());
      auto created = platform::create_new(path_);
      if (created) {
        file_.emplace(std::move(*created));
      }
    }
  }
  ~AnswerFile() {
    if (file_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  const platform::File* file() const { return file_ ? &*file_ : nullptr; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<platform::File> file_;
};

// Runs one dialog program; absent when it could not start, otherwise its exit and answer.
std::optional<std::optional<std::filesystem::path>> run_dialog(FolderDialogs& dialogs,
                                                               const std::string& program,
                                                               std::vector<std::string> arguments) {
  // The outer optional says whether a dialog ran, the inner one whether it gave a folder. An
  // absent outer value lets the caller try the next program, while an empty inner value ends the
  // search as a cancel.
  AnswerFile answer;
  if (!answer.file()) {
    return std::nullopt;
  }
  // close_all later uses the dialog's process id as a group id, which relies on the dialog
  // starting in a session of its own.
  auto dialog = dialogs.open(platform::SpawnRequest{
      .program = program,
      .arguments = std::move(arguments),
      .working_directory = {},
      .standard_input = platform::StandardInput::Null,
      .standard_output = answer.file(),
      .standard_error = nullptr,
      .new_session = true,
  });
  if (!dialog) {
    return std::nullopt;
  }
  auto status = dialog->wait();
  // Dropped once the wait returns, because the system can reuse the id of an ended process.
  dialogs.closed(*dialog);
  if (!status || !status->success()) {
    return std::optional<std::filesystem::path>();
  }
  // Opened anew by path, so reading starts at the beginning whatever the dialog's write position.
  auto reader = platform::open_for_reading(answer.path());
  if (!reader) {
    return std::optional<std::filesystem::path>();
  }
  std::string text;
  std::array<std::uint8_t, 4096> buffer{};
  // The limit is checked before each read, so the text can reach at most 65535 + 4096 = 69631
  // bytes.
  while (text.size() < 65536) {
    auto got = reader->read(buffer);
    if (!got || *got == 0) {
      break;
    }
    text.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  // Only line endings are stripped, since a folder name may itself end in a space.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  if (text.empty()) {
    return std::optional<std::filesystem::path>();
  }
  return std::optional<std::filesystem::path>(platform::path_from_text(text));
}

}  // namespace

void FolderDialogs::close_all() {
  const std::lock_guard lock(mutex_);
  // Stays set, so a dialog requested after closing began is refused.
  closing_ = true;
  for (const int dialog : open_) {
    platform::end_process_group(dialog);
  }
  // A worker still waiting on one of these dialogs calls closed afterwards; erasing an id that is
  // already gone does nothing.
  open_.clear();
}

Result<platform::Process> FolderDialogs::open(const platform::SpawnRequest& request) {
  // Started under the lock, so that close_all either sees the dialog or stops it starting.
  const std::lock_guard lock(mutex_);
  if (closing_) {
    return fail("The launcher is closing");
  }
  auto dialog = platform::spawn(request);
  if (dialog) {
    open_.insert(dialog->id());
  }
  return dialog;
}

void FolderDialogs::closed(const platform::Process& dialog) {
  const std::lock_guard lock(mutex_);
  open_.erase(dialog.id());
}

FolderDialogs& folder_dialogs() {
  static FolderDialogs dialogs;
  return dialogs;
}

Result<std::optional<std::filesystem::path>> choose_folder_with_dialog(
    const std::string& title, const std::optional<std::filesystem::path>& start,
    FolderDialogs& dialogs) {
  std::vector<std::string> zenity = {"--file-selection", "--directory", "--title=" + title};
  std::vector<std::string> kdialog = {"--getexistingdirectory"};
  if (start && !start->empty()) {
    // A trailing separator makes zenity open the folder itself rather than select it.
    zenity.push_back("--filename=" + platform::path_text((*start / "")));
    kdialog.push_back(start->string());
  }
  // kdialog takes the start folder as the value right after --getexistingdirectory, so the title
  // has to follow it.
  kdialog.push_back("--title");
  kdialog.push_back(title);
  if (auto chosen = run_dialog(dialogs, "zenity", std::move(zenity))) {
    return *chosen;
  }
  // Reached only when zenity could not be run; a cancel there has already returned.
  if (auto chosen = run_dialog(dialogs, "kdialog", std::move(kdialog))) {
    return *chosen;
  }
  return fail(NO_FOLDER_DIALOG_TEXT);
}

Status open_with_desktop(const std::string& target) {
  auto started = platform::spawn_detached(platform::SpawnRequest{
      .program = "xdg-open",
      .arguments = {target},
      .working_directory = {},
      .standard_input = platform::StandardInput::Null,
      .standard_output = nullptr,
      .standard_error = nullptr,
      .new_session = true,
  });
  // The system's own reason is what the user sees.
  return started;
}

}  // namespace brimhold::ui
