#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "support/error.hpp"
#include "support/json_record.hpp"

// The launcher's remembered choices, the game folder and the download speed limit, kept in
// "preferences.json" under the user's roaming application-data folder. Without a file, a
// default folder under the local application-data folder is used, downloads are not limited and
// nothing is written.
namespace brimhold {

// The member that holds the game folder.
struct Preferences {
  // The game folder as text, exactly as the user chose it.
  std::string install_directory;
};

// The member that holds the download speed limit. A file without it (every file written before
// the limit existed) has no limit.
struct DownloadLimitPreference {
  std::uint32_t download_limit_mib_per_second = 0;
};
inline constexpr std::string_view DOWNLOAD_LIMIT_MEMBER = "download_limit_mib_per_second";

// What the launcher remembers.
struct LauncherPreferences {
  std::filesystem::path install_directory;
  // The most mebibytes per second every download receives; 0 for no limit.
  std::uint32_t download_limit_mib = 0;
};

// The limit in bytes per second, as the HTTPS client takes it; 0 for no limit.
constexpr std::uint64_t download_limit_bytes(std::uint32_t limit_mib) {
  return std::uint64_t{limit_mib} * 1024 * 1024;
}

template <>
struct JsonRecord<Preferences> {
  static constexpr auto fields =
      std::tuple(json_field("install_directory", &Preferences::install_directory));
  static constexpr bool ignores_unknown_members = true;
  // ["folder"]: read, never written.
  static constexpr bool reads_positional_form = true;
};

template <>
struct JsonRecord<DownloadLimitPreference> {
  static constexpr auto fields = std::tuple(
      json_field(DOWNLOAD_LIMIT_MEMBER, &DownloadLimitPreference::download_limit_mib_per_second));
  static constexpr bool ignores_unknown_members = true;
};

// The two folders the preferences live under, as the system gives them; empty when it gives
// none.
struct KnownFolders {
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
};
// Asked anew every time a path below them is computed.
using KnownFolderQuery = std::function<KnownFolders()>;
KnownFolders system_known_folders();

// <roaming>/Brimhold/BrimholdLauncher/config/preferences.json. Needs both folders.
Result<std::filesystem::path> preferences_file_path(const KnownFolderQuery& folders);
// <local>/Brimhold/Brimhold/data/game. Needs both folders.
Result<std::filesystem::path> default_game_folder(const KnownFolderQuery& folders);

// The file's written form: the game folder, then the download speed limit only when one is set,
// one member a line with two spaces of indent, no newline after the "}". Fails for a path that
// is not valid Unicode text.
Result<std::string> preferences_text(const LauncherPreferences& preferences);

// The stored choices, the game folder exactly as written, or the default folder and no limit
// when there is no preferences file (which is then neither created nor written). A failure's
// text reads "Preferences: " and the reason.
Result<LauncherPreferences> load_launcher_preferences(
    const KnownFolderQuery& folders = system_known_folders);
// The game folder alone, as load_launcher_preferences gives it.
Result<std::filesystem::path> load_preferences(
    const KnownFolderQuery& folders = system_known_folders);

// Stores the choices, replacing the file atomically: a reader sees the old or the new complete
// text, never a mix. A failure leaves the previous file as it was.
Status save_preferences(const LauncherPreferences& preferences,
                        const KnownFolderQuery& folders = system_known_folders);

}  // namespace brimhold
