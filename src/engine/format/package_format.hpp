#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/format/byte_codec.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// A package is: header (PACKAGE_HEADER_BYTES) | data (compressed frames) | index.
// docs/package-format.md describes every field.
inline constexpr std::array<std::uint8_t, 8> PACKAGE_MAGIC = {'B', 'R', 'M', 'P',
                                                              'A', 'C', 'K', 0x1a};
// The version written today. Older packages are still read and applied: version 2 stores delta
// frames without aligned runs, version 1 besides has no frame digests and no compression level.
inline constexpr std::uint32_t PACKAGE_FORMAT_VERSION = 3;
inline constexpr std::uint32_t OLDEST_PACKAGE_FORMAT_VERSION = 1;
inline constexpr std::size_t PACKAGE_HEADER_BYTES = 96;

// How one file of the target tree is made.
enum class EntryMethod : std::uint8_t {
  Copy = 0,        // the same bytes as a file of the old tree
  Compressed = 1,  // zstd frames on their own
  Delta = 2,       // zstd frames with a window of an old file as prefix dictionary
};

// Whether the delta frames of a package of this version start with a run list.
inline bool delta_frames_have_aligned_runs(std::uint32_t format_version) {
  return format_version >= 3;
}

struct Frame {
  std::uint64_t data_bytes = 0;    // compressed bytes in the data region
  std::uint64_t output_bytes = 0;  // bytes of the file the frame produces
  // Delta only: the window of the old file the frame refers to.
  std::uint64_t dictionary_offset = 0;
  std::uint64_t dictionary_bytes = 0;
  // Version 2: SHA-256 of the frame's compressed bytes, so that a writer can take the frame
  // over into a later package after checking it. Zero in version 1.
  Digest data_sha256{};
};

struct PackageEntry {
  std::string path;
  bool executable = false;
  EntryMethod method = EntryMethod::Compressed;
  // Version 2: the zstd level a Compressed entry's frames were made at; 0 when not recorded.
  std::uint8_t compression_level = 0;
  std::uint64_t size = 0;
  Digest sha256{};
  // Copy and Delta: the old tree's file this one is made from.
  std::string source_path;
  std::uint64_t source_size = 0;
  // The entry's frames are index.frames[first_frame, first_frame + frame_count); their data
  // starts at `data_offset` in the data region and follows in order.
  std::uint32_t first_frame = 0;
  std::uint32_t frame_count = 0;
  std::uint64_t data_offset = 0;
};

struct PackageHeader {
  std::uint64_t data_bytes = 0;
  std::uint64_t index_bytes = 0;
  Digest index_sha256{};
  std::uint32_t format_version = PACKAGE_FORMAT_VERSION;
};

struct PackageIndex {
  std::vector<PackageEntry> entries;
  std::vector<Frame> frames;

  std::span<const Frame> frames_of(const PackageEntry& entry) const {
    return std::span(frames).subspan(entry.first_frame, entry.frame_count);
  }
};

// The header's bytes, ending with the SHA-256 of the bytes before it.
std::array<std::uint8_t, PACKAGE_HEADER_BYTES> encode_package_header(const PackageHeader& header);
// Checks magic, format version, flags and the header's own digest.
Result<PackageHeader> decode_package_header(std::span<const std::uint8_t> bytes);
// The package's identity: the SHA-256 of its header, which covers the index's digest.
Digest package_id(std::span<const std::uint8_t> header_bytes);

// Appends one entry with its frames to an index under construction, in the layout of
// `format_version`.
void encode_package_entry(ByteWriter& out, const PackageEntry& entry, std::span<const Frame> frames,
                          std::uint32_t format_version = PACKAGE_FORMAT_VERSION);
// The start of an index: its entry and frame counts.
void encode_index_counts(ByteWriter& out, std::uint32_t entries, std::uint32_t frames);

// Reads and checks a whole index: every bound, every path rule, every size and frame rule. The
// reader's digest is left for the caller to compare with the header.
Result<PackageIndex> decode_package_index(ByteReader& in, std::uint64_t data_bytes,
                                          std::uint32_t format_version = PACKAGE_FORMAT_VERSION);

}  // namespace brimhold::engine
