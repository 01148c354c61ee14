#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "engine/build/game_tree.hpp"
#include "engine/build/package_writer.hpp"
#include "engine/format/package_reader.hpp"

namespace brimhold::engine {

// A full package of an earlier version whose frames may be taken over.
struct EarlierPackage {
  std::filesystem::path path;
  OpenPackage package;
  std::map<std::string_view, const PackageEntry*> by_path;
};

// The earlier package named by the options, when it can be read and carries frame digests.
std::optional<EarlierPackage> open_earlier_package(const PackageOptions& options);

// Whether the earlier package holds `file` compressed at `level` in the frames this writer
// would cut, so that its frames are the ones this writer would make.
const PackageEntry* earlier_frames_of(const EarlierPackage* earlier, const TreeFile& file,
                                      int level, const PackageOptions& options);

}  // namespace brimhold::engine
