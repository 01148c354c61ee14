#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <variant>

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

// The limit member when the document, an object, holds it; 0 without it.
Result<std::uint32_t> download_limit(const std::string& document) {
  auto value = parse_json(document);
  if (!value) {
    return fail(std::move(value.error()));
  }
  const auto* object = std::get_if<JsonObject>(&value->data);
  if (object == nullptr || std::ranges::none_of(*object, [](const JsonMember& member) {
        return member.name == DOWNLOAD_LIMIT_MEMBER;
      })) {
    return 0u;
  }
  auto limit = read_json_record<DownloadLimitPreference>(std::move(*value));
  if (!limit) {
    return fail(std::move(limit.error()));
  }
  return limit->download_limit_mib_per_second;
}

Result<LauncherPreferences> stored_choices(const KnownFolderQuery& folders) {
  auto file_path = preferences_file_path(folders);
  if (!file_path) {
    return fail(std::move(file_path.error()));
  }
  auto text = read_whole_file(*file_path);
  if (!text) {
    return fail(std::move(text.error()));
  }
  if (!*text) {
    auto folder = default_game_folder(folders);
    if (!folder) {
      return fail(std::move(folder.error()));
    }
    return LauncherPreferences{.install_directory = std::move(*folder)};
  }
  auto preferences = read_json_record<Preferences>(**text);
  if (!preferences) {
    return fail(std::move(preferences.error()));
  }
  auto limit = download_limit(**text);
  if (!limit) {
    return fail(std::move(limit.error()));
  }
  return LauncherPreferences{
      .install_directory = platform::path_from_text(preferences->install_directory),
      .download_limit_mib = *limit,
  };
}

}  // namespace

Result<LauncherPreferences> load_launcher_preferences(const KnownFolderQuery& folders) {
  return with_context(stored_choices(folders), "Preferences");
}

Result<std::filesystem::path> load_preferences(const KnownFolderQuery& folders) {
  auto preferences = load_launcher_preferences(folders);
  if (!preferences) {
    return fail(std::move(preferences.error()));
  }
  return std::move(preferences->install_directory);
}

}  // namespace brimhold
