#include "release/release_files.hpp"

#include <unordered_set>
#include <vector>

#include "release/game_file_path.hpp"
#include "release/release_limits.hpp"
#include "support/hex.hpp"

namespace brimhold {
namespace {

// A file whose key equals a proper ancestor (a directory) of another file's key.
bool collides_with_directory(const std::vector<std::string>& keys,
                             const std::unordered_set<std::string_view>& key_set) {
  for (std::string_view key : keys) {
    for (std::size_t slash = key.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
      if (key_set.contains(key.substr(0, slash))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string path_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

Status validate_release_files(std::span<const FileEntry> files, std::uint64_t installed_bytes) {
  if (files.empty() || files.size() > MAX_RELEASE_FILES) {
    return fail("Invalid release file count");
  }
  // The set views the keys: reserved up front, the vector never moves them.
  std::vector<std::string> keys;
  keys.reserve(files.size());
  std::unordered_set<std::string_view> key_set;
  key_set.reserve(files.size());
  std::uint64_t total = 0;
  for (const FileEntry& file : files) {
    if (auto path = validate_game_file_path(file.path); !path) {
      return path;
    }
    keys.push_back(path_key(file.path));
    if (!key_set.insert(keys.back()).second) {
      return fail("Duplicate or case-colliding game file path");
    }
    if (file.bytes > MAX_FILE_BYTES) {
      return fail("Game file is too large");
    }
    if (auto digest = decode_sha256_hex(file.sha256); !digest) {
      return fail(std::move(digest.error()));
    }
    if (__builtin_add_overflow(total, file.bytes, &total)) {
      return fail("Installed byte count overflow");
    }
  }
  if (collides_with_directory(keys, key_set)) {
    return fail("File path collides with a directory");
  }
  if (!key_set.contains(GAME_EXECUTABLE_NAME)) {
    return fail("Release is missing the game executable");
  }
  if (total == 0 || total > MAX_INSTALLED_BYTES || total != installed_bytes) {
    return fail("Installed byte count does not match the file manifest");
  }
  return {};
}

}  // namespace brimhold
