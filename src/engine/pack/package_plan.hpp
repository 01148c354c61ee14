#pragma once

#include <filesystem>
#include <vector>

#include "engine/format/package_format.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Where one new file comes from.
struct Plan {
  const TreeFile* target = nullptr;
  EntryMethod method = EntryMethod::Compressed;
  const TreeFile* source = nullptr;  // Copy and Delta
  int level = 0;                     // Compressed: the zstd level of its frames
  // Compressed: the same file in the earlier package, whose frames are taken over.
  const PackageEntry* earlier = nullptr;
};

// Writes the package the plans describe, one per file of `new_tree` in its order, reading the
// files of `new_tree` (and of `old_tree` for deltas).
Status build_package(std::vector<Plan> plans, const GameTree& new_tree, const GameTree* old_tree,
                     const std::filesystem::path& out, const PackageOptions& options);

}  // namespace brimhold::engine
