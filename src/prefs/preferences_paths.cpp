#include "platform/known_folders.hpp"
#include "prefs/preferences.hpp"

namespace brimhold {
namespace {

// The system is asked for both folders every time, and both must be there, whichever of the
// two a path lies under.
Result<KnownFolders> both_folders(const KnownFolderQuery& folders, const char* missing_text) {
  KnownFolders known = folders();
  if (!known.roaming || !known.local) {
    return fail(missing_text);
  }
  return known;
}

}  // namespace

KnownFolders system_known_folders() {
  KnownFolders known;
  if (auto roaming = platform::roaming_data_folder()) {
    known.roaming = std::move(*roaming);
  }
  if (auto local = platform::local_data_folder()) {
    known.local = std::move(*local);
  }
  return known;
}

Result<std::filesystem::path> preferences_file_path(const KnownFolderQuery& folders) {
  auto known = both_folders(folders, "Windows did not provide a local application-data folder.");
  if (!known) {
    return fail(std::move(known.error()));
  }
  return *known->roaming / "Brimhold" / "BrimholdLauncher" / "config" / "preferences.json";
}

Result<std::filesystem::path> default_game_folder(const KnownFolderQuery& folders) {
  auto known = both_folders(folders, "No local application-data folder is available.");
  if (!known) {
    return fail(std::move(known.error()));
  }
  return *known->local / "Brimhold" / "Brimhold" / "data" / "game";
}

}  // namespace brimhold
