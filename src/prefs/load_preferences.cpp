#include <array>
#include <cstdint>
#include <string>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "prefs/preferences.hpp"

namespace brimhold {
namespace {

// A path fits in far less; anything larger is not a preferences file.
constexpr std::uint64_t MAX_PREFERENCES_BYTES = 65536;

// The whole file; empty when it (or a folder on its way) does not exist. Only a regular file of
// at most MAX_PREFERENCES_BYTES is read: a pipe, device or folder in its place is refused
// before anything is read from it.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  auto opened = platform::open_for_reading_if_present(path);
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  if (!*opened) {
    return std::optional<std::string>();
  }
  platform::File& file = **opened;
  auto attributes = file.attributes();
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if (attributes->kind != platform::FileKind::Regular) {
    return fail("Expected a regular file: " + platform::path_text(path));
  }
  const auto too_large = [&] {
    return Error("File is larger than " + std::to_string(MAX_PREFERENCES_BYTES) +
                 " bytes: " + platform::path_text(path));
  };
  if (attributes->size > MAX_PREFERENCES_BYTES) {
    return fail(too_large());
  }
  // The size is checked again while reading: the file may grow after it was measured.
  std::string text;
  std::array<std::uint8_t, 4096> buffer{};
  while (true) {
    auto count = file.read(buffer);
    if (!count) {
      return fail(std::move(count.error()));
    }
    if (*count == 0) {
      return std::optional<std::string>(std::move(text));
    }
    if (text.size() + *count > MAX_PREFERENCES_BYTES) {
      return fail(too_large());
    }
    text.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
}

Result<std::filesystem::path> game_folder(const KnownFolderQuery& folders) {
  auto file_path = preferences_file_path(folders);
  if (!file_path) {
    return fail(std::move(file_path.error()));
  }
  auto text = read_whole_file(*file_path);
  if (!text) {
    return fail(std::move(text.error()));
  }
  if (!*text) {
    return default_game_folder(folders);
  }
  auto preferences = read_json_record<Preferences>(**text);
  if (!preferences) {
    return fail(std::move(preferences.error()));
  }
  return platform::path_from_text(preferences->install_directory);
}

}  // namespace

Result<std::filesystem::path> load_preferences(const KnownFolderQuery& folders) {
  return with_context(game_folder(folders), "Preferences");
}

}  // namespace brimhold
