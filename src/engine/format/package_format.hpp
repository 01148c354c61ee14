#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/format/byte_codec.hpp"
#include "engine/format/signature_file.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// A package is: header (PACKAGE_HEADER_BYTES) | data (compressed frames) | index.
// docs/package-format.md describes every field.
inline constexpr std::array<std::uint8_t, 8> PACKAGE_MAGIC = {'B', 'R', 'M', 'P',
                                                              'A', 'C', 'K', 0x1a};
// The version written today. Older packages are still read and applied: version 3 lists every
// file in full in an uncompressed index, version 2 besides stores delta frames without aligned
// runs, version 1 besides has no frame digests and no compression level.
inline constexpr std::uint32_t PACKAGE_FORMAT_VERSION = 4;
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

// Whether the package's index is compressed and refers to its signature file for what that file
// lists, its zstd frames are magicless and carry no content checksum (the frame digests and the
// files' digests guard their bytes), and small files may share a frame.
inline bool is_compact_format(std::uint32_t format_version) {
  return format_version >= 4;
}

// How the frames of one entry of a package are stored.
struct FrameLayout {
  bool aligned_runs = false;  // a delta frame: run list, then the differences
  bool compact = false;  // magicless zstd frames without content checksum; LEB128 run list size
};

inline FrameLayout frame_layout(std::uint32_t format_version, bool delta) {
  return {delta && delta_frames_have_aligned_runs(format_version),
          is_compact_format(format_version)};
}

// An entry that belongs to no frame group.
inline constexpr std::uint32_t NO_GROUP = UINT32_MAX;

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
  // Format 4: the frame group whose one frame holds this file's bytes, or NO_GROUP. A member has
  // no frames of its own (frame_count 0, data_offset that of the group's frame); its bytes are
  // [group_offset, group_offset + size) of the group's output and, for a Delta, its old file is
  // [window_offset, window_offset + source_size) of the group's window.
  std::uint32_t group = NO_GROUP;
  std::uint64_t group_offset = 0;
  std::uint64_t window_offset = 0;
};

// Format 4: small files of a patch that share one frame. Its output is the members' bytes one
// after the other, in index order; its window is the whole old files of its Delta members, one
// after the other in the same order. The entries between the first and the last member that are
// not members have no data (copies and empty files).
struct FrameGroup {
  std::uint32_t frame = 0;  // index.frames[frame]
  std::uint32_t first_entry = 0;
  std::uint32_t last_entry = 0;
  std::uint32_t members = 0;
  bool deltas = false;  // a member is a Delta: the frame is a delta frame against the window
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
  std::vector<FrameGroup> groups;
  // Format 4: the SHA-256 of the signature file the package applies with.
  Digest signature_sha256{};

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

// The index as a package of `format_version` stores it. Formats 1 to 3 list every entry in full;
// format 4 is the compact index of compact_index.hpp, compressed (its entries must be in the
// order of the signature file `index.signature_sha256` names).
Result<std::vector<std::uint8_t>> encode_package_index(const PackageIndex& index,
                                                       std::uint32_t format_version);

// Formats 1 to 3: appends one entry with its frames to an index under construction, in the
// layout of `format_version`, and writes the start of an index, its entry and frame counts.
void encode_package_entry(ByteWriter& out, const PackageEntry& entry, std::span<const Frame> frames,
                          std::uint32_t format_version);
void encode_index_counts(ByteWriter& out, std::uint32_t entries, std::uint32_t frames);

// Reads and checks a whole index as stored (format 4: decompressed already): every bound, every
// path rule, every size and frame rule. Format 4 needs the signature file the package applies
// with, whose entries give the files' paths, flags, sizes and digests. The reader's digest is
// left for the caller to compare with the header.
Result<PackageIndex> decode_package_index(ByteReader& in, std::uint64_t data_bytes,
                                          std::uint32_t format_version,
                                          const SignatureFile* signature = nullptr);

}  // namespace brimhold::engine
