#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/temp_dir.hpp"
#include "release/release.hpp"
#include "storage/game_executable_name.hpp"
#include "support/sha256.hpp"

namespace brimhold::testing {

struct GameFile {
  std::string path;
  std::string content;
};

// A temporary game folder holding the given files plus a receipt, and the release's list of
// those files. The game executable may be started, as in an installed game.
class GameFolder {
 public:
  explicit GameFolder(const std::vector<GameFile>& game) {
    for (const auto& file : game) {
      write_file(folder() / file.path, file.content);
      if (names_game_executable(file.path)) {
        std::filesystem::permissions(folder() / file.path, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
      }
      files_.push_back(FileEntry{file.path, file.content.size(), sha256_hex(file.content)});
    }
    write_file(folder() / ".launcher-receipt.json", "{\"payload\":\"\"}");
  }

  std::filesystem::path folder() const { return dir_ / "current"; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::vector<FileEntry>& files() { return files_; }

 private:
  TempDir dir_;
  std::vector<FileEntry> files_;
};

}  // namespace brimhold::testing
