/*
 * Writes the launcher's preferences by filling a temporary file beside the target and then moving
 * it over the target. TemporaryFile owns that file: each early return after its creation lets the
 * destructor remove it, until persist_as has moved it and gives up ownership. The text is made
 * before anything touches the disk, so a path that cannot be written as text leaves no folder or
 * file behind.
 */
#include <random>
#include <string_view>

#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "prefs/preferences.hpp"

namespace brimhold {
namespace {

// Random names tried for the temporary file before giving up.
constexpr int TEMPORARY_NAME_ATTEMPTS = 1000;
constexpr std::string_view NAME_CHARACTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string temporary_name(std::mt19937_64& random) {
  // Both bounds are inclusive, hence the - 1: the last index is 61 for 62 characters.
  std::uniform_int_distribution<std::size_t> pick(0, NAME_CHARACTERS.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) {
    name += NAME_CHARACTERS[pick(random)];
  }
  return name;
}

// A new temporary file in `folder`, removed with its owner unless it was kept.
class TemporaryFile {
 public:
  static Result<TemporaryFile> create_in(const std::filesystem::path& folder) {
    std::random_device device;
    // Joins two draws into one 64-bit seed, since random_device yields 32 bits at a time here.
    std::mt19937_64 random((std::uint64_t{device()} << 32) | device());
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
      std::filesystem::path path = folder / temporary_name(random);
      auto created = platform::create_new_if_free(path);
      if (!created) {
        return fail("Create " + platform::path_text(path) + ": " + created.error().text());
      }
      // An empty value means that the name is taken, and another is tried; a real error has
      // already ended the loop above.
      if (*created) {
        return TemporaryFile(std::move(path), std::move(**created));
      }
    }
    return fail("too many temporary files exist");
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)), file_(std::move(other.file_)) {
    // An empty path marks an object that owns nothing. A moved-from path need not be empty, so
    // without this the old object's destructor could remove the file the new one owns.
    other.path_.clear();
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  // The file is closed before it is removed, as Windows may refuse to delete an open file. Both
  // results are dropped because a destructor has no way to report them.
  ~TemporaryFile() {
    if (!path_.empty()) {
      (void)file_.close();
      (void)platform::remove_file(path_);
    }
  }

  platform::File& file() { return file_; }
  const std::filesystem::path& path() const { return path_; }

  // Moves the file over `target`; from then on it is no longer temporary.
  Status persist_as(const std::filesystem::path& target) {
    if (auto closed = file_.close(); !closed) {
      return closed;
    }
    // On failure path_ stays set, so the destructor still removes the temporary file.
    if (auto moved = platform::move_replacing(path_, target); !moved) {
      return fail("failed to persist temporary file: " + moved.error().text());
    }
    path_.clear();
    return {};
  }

 private:
  TemporaryFile(std::filesystem::path path, platform::File file)
      : path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path path_;
  platform::File file_;
};

}  // namespace

Status save_preferences(const LauncherPreferences& preferences, const KnownFolderQuery& folders) {
  auto target = preferences_file_path(folders);
  if (!target) {
    return fail(std::move(target.error()));
  }
  const std::filesystem::path folder = target->parent_path();
  if (folder.empty()) {
    return fail("Invalid preferences path.");
  }
  auto text = preferences_text(preferences);
  if (!text) {
    return fail(std::move(text.error()));
  }
  if (auto made = platform::make_directories(folder); !made) {
    return fail("Create " + platform::path_text(folder) + ": " + made.error().text());
  }
  // Created in the target's own folder, so that the final move is a rename within one volume and
  // not a copy.
  auto temporary = TemporaryFile::create_in(folder);
  if (!temporary) {
    return fail(std::move(temporary.error()));
  }
  if (auto written = temporary->file().write_all(*text); !written) {
    return fail("Write " + platform::path_text(temporary->path()) + ": " + written.error().text());
  }
  // The data is flushed before the move; otherwise a power loss could leave the new name on
  // incomplete contents.
  if (auto synced = temporary->file().sync(); !synced) {
    return fail("Flush " + platform::path_text(temporary->path()) + ": " + synced.error().text());
  }
  return temporary->persist_as(*target);
}

}  // namespace brimhold
