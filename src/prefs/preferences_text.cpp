#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "prefs/preferences.hpp"

namespace brimhold {

Result<std::string> preferences_text(const LauncherPreferences& preferences) {
  std::string quoted;
  try {
    // Non-ASCII text stays as it is; quotes, backslashes and control characters are escaped.
    quoted =
        nlohmann::json(platform::path_text(preferences.install_directory)).dump(-1, ' ', false);
  } catch (const nlohmann::json::exception&) {
    return fail("The game folder path is not valid Unicode text");
  }
  std::string text = "{\n  \"install_directory\": " + quoted;
  if (preferences.download_limit_mib != 0) {
    text += ",\n  \"" + std::string(DOWNLOAD_LIMIT_MEMBER) +
            "\": " + std::to_string(preferences.download_limit_mib);
  }
  return text + "\n}";
}

}  // namespace brimhold
