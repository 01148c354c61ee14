#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "prefs/preferences.hpp"

namespace brimhold {

Result<std::string> preferences_text(const std::filesystem::path& install_directory) {
  std::string quoted;
  try {
    // Non-ASCII text stays as it is; quotes, backslashes and control characters are escaped.
    quoted = nlohmann::json(platform::path_text(install_directory)).dump(-1, ' ', false);
  } catch (const nlohmann::json::exception&) {
    return fail("The game folder path is not valid Unicode text");
  }
  return "{\n  \"install_directory\": " + quoted + "\n}";
}

}  // namespace brimhold
