#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/delta/patch_effort.hpp"
#include "engine/format/package_format.hpp"
#include "engine/format/package_limits.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/pending_file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// The zstd level of full packages unless told otherwise: measured on a mixed game folder, it
// publishes about as fast as `zstd -3` packs the folder, for a package of about the same size.
inline constexpr int DEFAULT_COMPRESSION_LEVEL = 3;
inline constexpr int MIN_COMPRESSION_LEVEL = 1;
inline constexpr int MAX_COMPRESSION_LEVEL = 19;
// New files in a patch: players download patches, which are small, so they get the best level.
inline constexpr int PATCH_COMPRESSION_LEVEL = 19;
// At PatchEffort::Max frames are made on at most this many threads: each holds the large tables
// of that effort's parser.
inline constexpr unsigned MAX_EFFORT_WORKERS = 2;

struct PackageOptions {
  // zstd level of full packages, MIN_COMPRESSION_LEVEL to MAX_COMPRESSION_LEVEL. Patches
  // compress their new files at PATCH_COMPRESSION_LEVEL.
  int compression_level = DEFAULT_COMPRESSION_LEVEL;
  // The most bytes of a file one frame produces: the unit of resumption inside a large file.
  // Between 1 and MAX_FRAME_OUTPUT_BYTES.
  std::uint64_t frame_bytes = 16ULL << 20;
  // How much of its old file a delta frame refers to: the part where the frame's content is
  // found again. Between 1 and MAX_DICTIONARY_BYTES.
  std::uint64_t delta_window_bytes = 32ULL << 20;
  // Frames are made on this many threads (0: one per core; at most MAX_EFFORT_WORKERS at
  // PatchEffort::Max). The package is the same bytes whatever the number.
  unsigned threads = 0;
  // How hard the deltas of a patch are worked for. Fast is quick; Max makes smaller patches
  // slowly, with more memory. Either applies with the same memory.
  PatchEffort patch_effort = PatchEffort::Fast;
  // The layout to write: PACKAGE_FORMAT_VERSION, or an older one (1 to 3) for engines that
  // read nothing newer (version 1 carries no frame digests, so its frames cannot be taken over
  // later).
  std::uint32_t format_version = PACKAGE_FORMAT_VERSION;
  // A full package of an earlier version (empty: none). Its frames of files with the same path,
  // size, digest and level are taken over instead of compressed again, each after its digest
  // is checked; a frame that fails the check is compressed again. A package that cannot be read
  // is left aside.
  std::filesystem::path earlier_package;
  // The signature file of the earlier package, which a package of format 4 is read with.
  std::filesystem::path earlier_signature;
  // The SHA-256 of the earlier package's whole file, when known from a trusted record (empty:
  // unknown). A package that takes every file over becomes another name of the earlier file
  // only when the earlier file has this digest; that one check stands for the frame-by-frame
  // one, and the new file then has this digest too.
  std::optional<Digest> earlier_package_sha256;
  // A full package of format 4: its signature file is written here, version 2, listing where
  // each file's frames lie in the package, and the package's index names that file. Empty: the
  // index names the tree's signature file as `write_signature_file` writes it.
  std::filesystem::path signature_out;
  // A patch: the SHA-256 of the signature file it applies with, when not the one
  // `write_signature_file` writes (the release's full package wrote it, with its frames).
  std::optional<Digest> signature_sha256;
  // Told the written package's size, SHA-256 and stamp once it is in place, when set: its bytes
  // are read back while they are flushed, so that nobody needs to read the package again. Not
  // told when the package is made another name of the earlier one instead of written.
  std::function<void(const WrittenFile&)> on_written;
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
