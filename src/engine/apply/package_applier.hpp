#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "support/error.hpp"

namespace brimhold::engine {

// The five paths of one apply.
struct ApplyPaths {
  std::filesystem::path staging_dir;  // checkpoint folder, kept between runs of one update
  std::filesystem::path output_dir;   // where the target tree is built
  std::filesystem::path signature;    // signature file of the target tree
  std::filesystem::path package;      // full package or patch
  std::filesystem::path old_dir;      // the tree a patch starts from (empty for a full package)
};

struct ApplyOptions {
  // A checkpoint is recorded once the files finished since the last one number
  // `checkpoint_every_files`, or half of all files finished so far when that is more (up to
  // `checkpoint_most_files`), or once the bytes written since the last one reach
  // `checkpoint_every_bytes`; and after every frame but the last of a file made of several
  // frames. Each record first flushes the output folder to the disk,
  // so the spacing grows with the work done to keep those flushes a small part of a run.
  std::uint32_t checkpoint_every_files = 128;
  std::uint32_t checkpoint_most_files = 4096;
  std::uint64_t checkpoint_every_bytes = 64ULL << 20;
  // A file made of frames and larger than this is built aside, on a thread of its own, while
  // the entries around it are made (a few at once; see LargeFileLanes).
  std::uint64_t built_aside_bytes = 16ULL << 20;
  // Told one line per step, when set.
  std::function<void(std::string_view)> log;
};

struct ApplyReport {
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  std::uint32_t reused = 0;  // files an earlier run had finished, found intact and kept
  bool resumed = false;      // the checkpoint folder belonged to this package
};

// Builds the target tree of a package in the output folder and checks every file against the
// signature file. Succeeds only when the output folder holds exactly the target tree. Resumable:
// run again with the same checkpoint folder after any failure or kill, it continues from its
// last checkpoint; a checkpoint folder of another package starts over.
Result<ApplyReport> apply_package(const ApplyPaths& paths, const ApplyOptions& options = {});

}  // namespace brimhold::engine
