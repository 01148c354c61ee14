#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace brimhold::engine {

// A game file path with the ASCII letters A to Z turned into a to z: two paths whose keys are
// equal would be the same file on a case-insensitive file system.
std::string path_key(std::string_view path);

// Whether a path component belongs to the launcher (it begins with ".launcher" in any letter
// case): such names are never game files.
bool is_launcher_name(std::string_view component);

// Checks a whole tree's file paths together: every one passes the game file path rules, no two
// collide by `path_key`, and no file has the name of a folder another file lives in.
Status check_tree_paths(std::span<const std::string> paths);

}  // namespace brimhold::engine
