#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "engine/game_tree.hpp"
#include "engine/package_limits.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

struct PackageOptions {
  // zstd level for files stored without an old version (new files, full packages).
  int compression_level = 19;
  // The most bytes of a file one frame produces: the unit of resumption inside a large file.
  // Between 1 and MAX_FRAME_OUTPUT_BYTES.
  std::uint64_t frame_bytes = 16ULL << 20;
  // How much of its old file a delta frame refers to: the part where the frame's content is
  // found again. Between 1 and MAX_DICTIONARY_BYTES.
  std::uint64_t delta_window_bytes = 32ULL << 20;
  // Told one line per file as the package is built, when set.
  std::function<void(std::string_view)> log;
};

// Writes the signature file of a tree (what the engine checks its output against).
Status write_signature_file(const GameTree& tree, const std::filesystem::path& out);

// Writes a package that builds `tree` from an empty folder.
Status write_full_package(const GameTree& tree, const std::filesystem::path& out,
                          const PackageOptions& options = {});

// Writes a package that builds `new_tree` from `old_tree`: files found unchanged in the old tree
// (under any path) are copied, changed files become zstd deltas against their old version, and
// new files are compressed on their own.
Status write_patch_package(const GameTree& old_tree, const GameTree& new_tree,
                           const std::filesystem::path& out, const PackageOptions& options = {});

}  // namespace brimhold::engine
