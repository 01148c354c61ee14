#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "publish/package_memo.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::publish {

// The earlier full package, as the current feed names it.
struct EarlierPackage {
  std::filesystem::path file;
  std::string_view server_path;
  Digest recorded_sha256{};  // as the signed feed gives it
};

// Makes `out` another name of the earlier package, reading nothing of it but its index, when it
// is known to hold what a full package of `tree` written with `options` holds: `memo` remembers
// for its present stamp the digest its signed record gives, it is in the options' format, and
// it lists every file of `tree` in order, compressed at the options' level, with the same path,
// size, digest and executable bit. Returns the new name's stamp when it did; nothing when the
// package is to be written as usual (which checks the earlier one by reading it).
Result<std::optional<engine::FileStamp>> link_remembered_package(
    const EarlierPackage& earlier, const PackageMemo& memo, const engine::GameTree& tree,
    const engine::PackageOptions& options, const std::filesystem::path& out);

}  // namespace brimhold::publish
