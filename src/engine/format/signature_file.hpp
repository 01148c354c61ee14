#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// The signature file lists every file of a target tree: the engine checks its output against it.
// Layout: magic | u32 version | u32 count | entries | (version 2) the full package's frames |
// SHA-256 of everything before it.
inline constexpr std::array<std::uint8_t, 8> SIGNATURE_MAGIC = {'B', 'R', 'M', 'S',
                                                                'I', 'G', 'N', 0x1a};
// Version 1 lists the files only; version 2 also says where each file's frames lie in the
// release's full package, so that a launcher can fetch a file's frames alone and check them.
inline constexpr std::uint32_t SIGNATURE_FILES_ONLY_VERSION = 1;
inline constexpr std::uint32_t SIGNATURE_FORMAT_VERSION = 2;

struct SignatureEntry {
  std::string path;
  bool executable = false;
  std::uint64_t size = 0;
  Digest sha256{};

  bool operator==(const SignatureEntry&) const = default;
};

// One frame of a file in the full package: its compressed bytes lie at
// [package_offset, package_offset + data_bytes) of the package file and produce the file's next
// output_bytes bytes.
struct PackageFrameSpan {
  std::uint64_t package_offset = 0;
  std::uint64_t data_bytes = 0;
  std::uint64_t output_bytes = 0;
  Digest data_sha256{};

  bool operator==(const PackageFrameSpan&) const = default;
};

// Version 2: where the frames of every file lie in the full package the signature file was
// written with.
// (The package's size is not given: its index names this file's digest, so the release record
// gives the size.)
struct FullPackageFrames {
  // One list per entry, in the entries' order; an empty file has none.
  std::vector<std::vector<PackageFrameSpan>> files;

  bool operator==(const FullPackageFrames&) const = default;
};

struct SignatureContents {
  std::vector<SignatureEntry> entries;
  std::optional<FullPackageFrames> full_frames;  // version 2 only
};

// A signature file as read: its entries, and the SHA-256 of the whole file, by which a package
// of format 4 and a checkpoint name it.
struct SignatureFile {
  std::vector<SignatureEntry> entries;
  Digest sha256{};
  std::optional<FullPackageFrames> full_frames;
};

// Version 1 without frames, version 2 with them.
std::string encode_signature(const std::vector<SignatureEntry>& entries,
                             const FullPackageFrames* full_frames = nullptr);

// Reads and checks an open signature file: size bound, layout, its own digest, the tree's path
// rules and (version 2) the frames' layout.
Result<SignatureContents> read_signature_contents(const platform::File& file);
// The entries of `read_signature_contents`.
Result<std::vector<SignatureEntry>> read_signature(const platform::File& file);
// Opens and reads the signature file at `path` as `read_signature` does, and takes its digest.
Result<SignatureFile> read_signature_file(const std::filesystem::path& path);

}  // namespace brimhold::engine
