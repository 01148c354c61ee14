#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/format/signature_file.hpp"
#include "platform/file_status.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// What tells that a file still holds the bytes it held, without reading them: the file itself
// (volume and file number), its size, and its modification and change times. Every write to a file
// sets its change time to the current time, and no program can set it otherwise.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t modified_ns = 0;
  std::uint64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// One file of a game folder, as a package and a release list it.
struct TreeFile {
  std::string path;  // relative, "/"-separated
  std::uint64_t size = 0;
  Digest sha256{};
  bool executable = false;
  // The file's stamp when the scan found it settled (see ScanMemo) and unchanged while its digest
  // was read: while the file keeps this stamp, its bytes are the ones `sha256` was read from.
  std::optional<FileStamp> settled;
};

// Every file of a game folder, in byte order of their paths.
struct GameTree {
  std::filesystem::path root;
  std::vector<TreeFile> files;
  std::uint64_t total_bytes = 0;
};

// The stamp of an open file.
FileStamp stamp_of(const platform::FileStatus& status);

struct StampedDigest {
  FileStamp stamp;
  Digest sha256{};
};

// The digests an earlier scan of a folder read, by path.
using DigestMemo = std::map<std::string, StampedDigest, std::less<>>;

// Lets a scan take digests from an earlier scan of the same folder instead of reading files.
struct ScanMemo {
  // A file whose stamp equals its entry here gets the entry's digest without being read.
  const DigestMemo* known = nullptr;
  // Receives the digest and stamp of every file that had settled: not modified or changed at or
  // after `settled_before_ns` (nanoseconds since the epoch), and unchanged while it was read.
  // A write just after a file was stamped may leave its times as they were when the clock has
  // not moved on yet; a file whose times are older than the scan by more than the clock's step
  // has no such write to hide: any later write gives it a later change time. Such files also get
  // their stamp in the tree (`TreeFile::settled`), whether or not `learned` is set.
  DigestMemo* learned = nullptr;
  std::uint64_t settled_before_ns = 0;
};

// Lists and hashes a game folder, refusing anything the launcher could not install: a link or
// anything but a regular file, a path the game file path rules refuse, two paths that collide
// on a case-insensitive file system, a file named like a folder, too many or too large files,
// or an empty folder. The error names the offending file.
Result<GameTree> scan_game_tree(const std::filesystem::path& folder, const ScanMemo& memo = {});

// The signature file's entries for a tree.
std::vector<SignatureEntry> signature_entries(const GameTree& tree);
// The signature file of a tree as `write_signature_file` writes it: its entries and its digest.
SignatureFile tree_signature(const GameTree& tree);

}  // namespace brimhold::engine
