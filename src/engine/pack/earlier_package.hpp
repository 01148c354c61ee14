#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/format/package_reader.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"

namespace brimhold::engine {

// A full package of an earlier version whose frames may be taken over.
struct EarlierPackage {
  std::filesystem::path path;
  OpenPackage package;
  std::map<std::string_view, const PackageEntry*> by_path;
  // Where each frame starts in the package's data region.
  std::vector<std::uint64_t> frame_offsets;
};

// The earlier package named by the options, when it can be read and carries frame digests.
std::optional<EarlierPackage> open_earlier_package(const PackageOptions& options);

// Whether the earlier package holds `file` compressed at `level` in the frames this writer
// would cut, so that its frames are the ones this writer would make.
const PackageEntry* earlier_frames_of(const EarlierPackage* earlier, const TreeFile& file,
                                      int level, const PackageOptions& options);

// Whether the earlier package still holds the bytes it was made with: its whole file against
// `package_sha256` when the caller knows it, or else every frame (on `workers` threads) against
// the digest its index records. Either is read straight from the file's pages.
Result<bool> earlier_package_is_intact(const EarlierPackage& earlier,
                                       const std::optional<Digest>& package_sha256,
                                       unsigned workers);

// Reads frame number `frame` of the earlier package into `data`. False, with `data` empty, when
// its bytes no longer have their recorded digest.
Result<bool> read_earlier_frame(const EarlierPackage& earlier, std::size_t frame,
                                std::vector<std::uint8_t>& data);

}  // namespace brimhold::engine
