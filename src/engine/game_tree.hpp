#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/signature_file.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// One file of a game folder, as a package and a release list it.
struct TreeFile {
  std::string path;  // relative, "/"-separated
  std::uint64_t size = 0;
  Digest sha256{};
  bool executable = false;
};

// Every file of a game folder, in byte order of their paths.
struct GameTree {
  std::filesystem::path root;
  std::vector<TreeFile> files;
  std::uint64_t total_bytes = 0;
};

// Lists and hashes a game folder, refusing anything the launcher could not install: a link or
// anything but a regular file, a path the game file path rules refuse, two paths that collide
// on a case-insensitive file system, a file named like a folder, too many or too large files,
// or an empty folder. The error names the offending file.
Result<GameTree> scan_game_tree(const std::filesystem::path& folder);

// The signature file's entries for a tree.
std::vector<SignatureEntry> signature_entries(const GameTree& tree);

}  // namespace brimhold::engine
