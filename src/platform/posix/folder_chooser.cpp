#include "platform/folder_chooser.hpp"

#include <array>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/process_group.hpp"

namespace brimhold::platform {

// The dialog programs open at the moment, each the leader of its own process group.
struct FolderChoosers::Open {
  std::mutex mutex;
  std::set<int> dialogs;
  bool closing = false;

  // Starts a dialog program in a process group of its own and keeps it on the list until
  // `closed` is told; fails once closing has begun.
  Result<Process> start(const SpawnRequest& request) {
    // Started under the lock, so that close_all either sees the dialog or stops it starting.
    const std::lock_guard lock(mutex);
    if (closing) {
      return fail("The launcher is closing");
    }
    auto dialog = spawn(request);
    if (dialog) {
      dialogs.insert(dialog->id());
    }
    return dialog;
  }
  void closed(const Process& dialog) {
    const std::lock_guard lock(mutex);
    dialogs.erase(dialog.id());
  }
};

namespace {

// A file the dialog writes its answer to, removed when done.
class AnswerFile {
 public:
  AnswerFile() {
    std::random_device random;
    std::error_code ignored;
    const auto folder = std::filesystem::temp_directory_path(ignored);
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
      path_ = folder / fmt::format("brimhold-folder-choice-{:08x}", random());
      auto created = create_new(path_);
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

  const File* file() const { return file_ ? &*file_ : nullptr; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<File> file_;
};

// Runs one dialog program; absent when it could not start, otherwise its exit and answer.
std::optional<std::optional<std::filesystem::path>> run_dialog(FolderChoosers& choosers,
                                                               const std::string& program,
                                                               std::vector<std::string> arguments) {
  AnswerFile answer;
  if (!answer.file()) {
    return std::nullopt;
  }
  auto dialog = choosers.open().start(SpawnRequest{
      .program = program,
      .arguments = std::move(arguments),
      .working_directory = {},
      .standard_input = StandardInput::Null,
      .standard_output = answer.file(),
      .standard_error = nullptr,
      .new_session = true,
  });
  if (!dialog) {
    return std::nullopt;
  }
  auto status = dialog->wait();
  choosers.open().closed(*dialog);
  if (!status || !status->success()) {
    return std::optional<std::filesystem::path>();
  }
  auto reader = open_for_reading(answer.path());
  if (!reader) {
    return std::optional<std::filesystem::path>();
  }
  std::string text;
  std::array<std::uint8_t, 4096> buffer{};
  while (text.size() < 65536) {
    auto got = reader->read(buffer);
    if (!got || *got == 0) {
      break;
    }
    text.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  if (text.empty()) {
    return std::optional<std::filesystem::path>();
  }
  return std::optional<std::filesystem::path>(path_from_text(text));
}

}  // namespace

FolderChoosers::FolderChoosers() : open_(std::make_unique<Open>()) {}
FolderChoosers::~FolderChoosers() = default;

void FolderChoosers::close_all() {
  const std::lock_guard lock(open_->mutex);
  open_->closing = true;
  for (const int dialog : open_->dialogs) {
    end_process_group(dialog);
  }
  open_->dialogs.clear();
}

FolderChoosers& folder_choosers() {
  static FolderChoosers choosers;
  return choosers;
}

Result<std::optional<std::filesystem::path>> choose_folder(
    const std::string& title, const std::optional<std::filesystem::path>& start,
    FolderChoosers& choosers) {
  std::vector<std::string> zenity = {"--file-selection", "--directory", "--title=" + title};
  std::vector<std::string> kdialog = {"--getexistingdirectory"};
  if (start && !start->empty()) {
    // A trailing separator makes zenity open the folder itself rather than select it.
    zenity.push_back("--filename=" + path_text((*start / "")));
    kdialog.push_back(start->string());
  }
  kdialog.push_back("--title");
  kdialog.push_back(title);
  if (auto chosen = run_dialog(choosers, "zenity", std::move(zenity))) {
    return *chosen;
  }
  if (auto chosen = run_dialog(choosers, "kdialog", std::move(kdialog))) {
    return *chosen;
  }
  return fail(NO_FOLDER_CHOOSER_TEXT);
}

}  // namespace brimhold::platform
