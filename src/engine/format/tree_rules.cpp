/*
 * Holds the path rules that packages and signature files share. Paths are compared by their
 * ASCII-lowercased key, so "Data/a.txt" and "data/A.txt" collide.
 */
#include "engine/format/tree_rules.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "release/game_file_path.hpp"

namespace brimhold::engine {

std::string path_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

// ".launcher" has 9 characters, so ".Launcher-old" matches, while a shorter name yields a shorter
// key and does not.
bool is_launcher_name(std::string_view component) {
  return path_key(component.substr(0, 9)) == ".launcher";
}

Status check_tree_paths(std::span<const std::string> paths) {
  std::unordered_set<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& path : paths) {
    if (auto valid = validate_game_file_path(path); !valid) {
      return fail(std::move(valid.error()).context(fmt::format("Invalid file path {:?}", path)));
    }
    if (!keys.insert(path_key(path)).second) {
      return fail(fmt::format("Duplicate or case-colliding game file path: {}", path));
    }
  }
  // A second pass, because a file may be listed after the paths below it. For "a/b/c" the keys
  // "a/b" and "a" are looked up.
  for (const auto& path : paths) {
    std::string key = path_key(path);
    for (auto slash = key.rfind('/'); slash != std::string::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
      if (keys.contains(key.substr(0, slash))) {
        return fail(fmt::format("File path collides with a directory: {}", path));
      }
    }
  }
  return {};
}

}  // namespace brimhold::engine
