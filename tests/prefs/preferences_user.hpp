#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/temp_dir.hpp"
#include "prefs/preferences.hpp"

namespace brimhold::testing {

// A user whose roaming and local folders lie in a temporary folder.
struct User {
  TempDir dir;
  std::filesystem::path roaming = dir / "roaming";
  std::filesystem::path local = dir / "local";
  std::filesystem::path file =
      roaming / "Brimhold" / "BrimholdLauncher" / "config" / "preferences.json";
  std::filesystem::path config = file.parent_path();
  std::filesystem::path default_folder = local / "Brimhold" / "Brimhold" / "data" / "game";

  KnownFolderQuery folders() const {
    return [this] { return KnownFolders{roaming, local}; };
  }

  // Every entry below the config folder, by name.
  std::vector<std::string> config_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

}  // namespace brimhold::testing
