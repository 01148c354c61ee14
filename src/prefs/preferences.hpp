#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "support/error.hpp"
#include "support/json_record.hpp"

// The launcher's one remembered choice, the game folder, kept in "preferences.json" under the
// user's roaming application-data folder. Without a file, a default folder under the local
// application-data folder is used and nothing is written.
namespace brimhold {

struct Preferences {
  // The game folder as text, exactly as the user chose it.
  std::string install_directory;
};

template <>
struct JsonRecord<Preferences> {
  static constexpr auto fields =
      std::tuple(json_field("install_directory", &Preferences::install_directory));
  static constexpr bool ignores_unknown_members = true;
  // ["folder"]: read, never written.
  static constexpr bool reads_positional_form = true;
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

// The file's written form: one member, two spaces of indent, no newline after the "}". Fails
// for a path that is not valid Unicode text.
Result<std::string> preferences_text(const std::filesystem::path& install_directory);

// The game folder: the stored one exactly as written, or the default folder when there is no
// preferences file (which is then neither created nor written). A failure's text reads
// "Preferences: " and the reason.
Result<std::filesystem::path> load_preferences(
    const KnownFolderQuery& folders = system_known_folders);

// Stores `install_directory` as the game folder, replacing the file atomically: a reader sees
// the old or the new complete text, never a mix. A failure leaves the previous file as it was.
Status save_preferences(const std::filesystem::path& install_directory,
                        const KnownFolderQuery& folders = system_known_folders);

}  // namespace brimhold
