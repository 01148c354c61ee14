#include "release/release_files.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "release/game_file_path.hpp"
#include "release/release_limits.hpp"
#include "support/hex.hpp"

namespace brimhold {
namespace {

char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A file whose key equals a proper ancestor (a directory) of another file's key. Each folder is
// looked up once: once a folder is known to be no file, so are all folders above it.
bool collides_with_directory(std::span<const std::string_view> keys,
                             const std::unordered_set<std::string_view>& key_set) {
  std::unordered_set<std::string_view> folders;
  for (std::string_view key : keys) {
    for (std::size_t slash = key.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
      const std::string_view folder = key.substr(0, slash);
      if (!folders.insert(folder).second) {
        break;
      }
      if (key_set.contains(folder)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string path_key(std::string_view path) {
  std::string key(path.size(), '\0');
  std::ranges::transform(path, key.begin(), to_lower_ascii);
  return key;
}

Status validate_release_files(std::span<const FileEntry> files, std::uint64_t installed_bytes) {
  if (files.empty() || files.size() > MAX_RELEASE_FILES) {
    return fail("Invalid release file count");
  }
  // All keys live in one buffer, reserved up front so that the views into it stay valid.
  std::size_t key_bytes = 0;
  for (const FileEntry& file : files) {
    key_bytes += file.path.size();
  }
  std::string key_buffer;
  key_buffer.reserve(key_bytes);
  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  std::unordered_set<std::string_view> key_set;
  key_set.reserve(files.size());
  std::uint64_t total = 0;
  for (const FileEntry& file : files) {
    if (auto path = validate_game_file_path(file.path); !path) {
      return path;
    }
    const std::size_t start = key_buffer.size();
    std::ranges::transform(file.path, std::back_inserter(key_buffer), to_lower_ascii);
    keys.push_back(std::string_view(key_buffer).substr(start));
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
