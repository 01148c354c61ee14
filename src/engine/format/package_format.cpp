/*
 * Encodes and decodes the package header and the index of formats 1 to 3, and passes the index of
 * format 4 on to the compact codec. The header holds the sizes of the data and the index and the
 * index's digest, and ends with a digest of its own bytes. encode_package_index and
 * decode_package_index choose the layout by format version. In the full layout the counts come
 * first and the entries follow, each directly before its own frames, so encoder and decoder must
 * change together.
 */
#include "engine/format/package_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/format/compact_index.hpp"
#include "engine/format/index_rules.hpp"
#include "engine/format/package_limits.hpp"
#include "release/game_file_path.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

constexpr std::uint8_t EXECUTABLE_FLAG = 0x01;
// The header's digest fills its last 32 bytes: 96 - 32 = 64, so it covers bytes 0 to 63.
constexpr std::size_t HEADER_DIGEST_OFFSET = PACKAGE_HEADER_BYTES - 32;

// Formats 1 to 3: every entry in full.
Result<PackageIndex> decode_full_index(ByteReader& in, std::uint64_t data_bytes,
                                       std::uint32_t format_version) {
  // True for version 3 as well: both have the compression level and the frame digests.
  const bool version_2 = format_version >= 2;
  const std::uint32_t entry_count = in.u32();
  const std::uint32_t frame_count = in.u32();
  if (in.failed()) {
    return fail(in.error());
  }
  // Both counts are checked before they size the reservations below.
  if (entry_count > MAX_PACKAGE_FILES) {
    return fail("Too many files in package");
  }
  if (frame_count > MAX_PACKAGE_FRAMES) {
    return fail("Too many frames in package");
  }
  PackageIndex index;
  index.entries.reserve(entry_count);
  index.frames.reserve(frame_count);
  std::uint64_t tree_bytes = 0;
  std::uint64_t data_used = 0;
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    PackageEntry entry;
    entry.path = in.text(in.u16());
    const std::uint8_t flags = in.u8();
    const std::uint8_t method = in.u8();
    entry.executable = (flags & EXECUTABLE_FLAG) != 0;
    entry.method = static_cast<EntryMethod>(method);
    if (version_2) {
      entry.compression_level = in.u8();
    }
    entry.size = in.u64();
    entry.sha256 = in.digest_value();
    // Compares the raw byte, as the value may not be a known method yet. An unknown one is read as
    // having no source fields and is refused further down.
    if (method == static_cast<std::uint8_t>(EntryMethod::Copy) ||
        method == static_cast<std::uint8_t>(EntryMethod::Delta)) {
      entry.source_path = in.text(in.u16());
      entry.source_size = in.u64();
    }
    const std::uint32_t frames = in.u32();
    // Comes before the path check, so that a truncated index is reported as the reader's error and
    // not as an invalid path.
    if (in.failed()) {
      return fail(in.error());
    }
    if (auto valid = validate_game_file_path(entry.path); !valid) {
      return fail(
          std::move(valid.error()).context(fmt::format("Invalid file path {:?}", entry.path)));
    }
    // Stored frames never exceed frame_count, because this check runs before an entry's frames are
    // added, so the subtraction cannot wrap.
    if (frames > frame_count - index.frames.size()) {
      return fail("Too many frames in package");
    }
    entry.first_frame = static_cast<std::uint32_t>(index.frames.size());
    entry.frame_count = frames;
    // Taken before the loop moves data_used past this entry's frames.
    entry.data_offset = data_used;
    for (std::uint32_t f = 0; f < frames; ++f) {
      Frame frame;
      frame.data_bytes = in.u64();
      frame.output_bytes = in.u64();
      if (method == static_cast<std::uint8_t>(EntryMethod::Delta)) {
        frame.dictionary_offset = in.u64();
        frame.dictionary_bytes = in.u64();
      }
      if (version_2) {
        frame.data_sha256 = in.digest_value();
      }
      // Checked for each frame, so values from a failed read are neither added to data_used nor
      // stored.
      if (in.failed()) {
        return fail(in.error());
      }
      if (!add_within(data_used, frame.data_bytes, data_bytes)) {
        return fail("Package data is shorter than its index says");
      }
      index.frames.push_back(frame);
    }
    if ((flags & ~EXECUTABLE_FLAG) != 0) {
      return fail(fmt::format("Unknown file flags for {}", entry.path));
    }
    // Must precede check_entry, which accepts a method value it does not know.
    if (method > static_cast<std::uint8_t>(EntryMethod::Delta)) {
      return fail(fmt::format("Unknown method for {}", entry.path));
    }
    // Needs the entry's frames already in the index, since frames_of looks them up there by
    // first_frame and frame_count.
    if (auto checked = check_entry(entry, index.frames_of(entry)); !checked) {
      return fail(checked.error());
    }
    if (!add_within(tree_bytes, entry.size, MAX_TREE_BYTES)) {
      return fail("Package tree is too large");
    }
    index.entries.push_back(std::move(entry));
  }
  if (auto checked = check_index_totals(index, frame_count, data_used, data_bytes, in.remaining());
      !checked) {
    return fail(checked.error());
  }
  return index;
}

}  // namespace

std::array<std::uint8_t, PACKAGE_HEADER_BYTES> encode_package_header(const PackageHeader& header) {
  ByteWriter out;
  out.bytes(PACKAGE_MAGIC);
  out.u32(header.format_version);
  out.u32(0);  // flags
  out.u64(header.data_bytes);
  out.u64(header.index_bytes);
  out.bytes(header.index_sha256);
  // The digest is computed over what has been written so far, before it is appended itself: 8 + 4
  // + 4 + 8 + 8 + 32 = 64 bytes. With the 32 of the digest that makes the 96 the copy below takes.
  out.bytes(sha256(out.span()));
  std::array<std::uint8_t, PACKAGE_HEADER_BYTES> bytes{};
  std::memcpy(bytes.data(), out.data().data(), bytes.size());
  return bytes;
}

Result<PackageHeader> decode_package_header(std::span<const std::uint8_t> bytes) {
  // The exact size is settled first; the fixed offsets and the unchecked reads below rely on it.
  if (bytes.size() != PACKAGE_HEADER_BYTES ||
      !std::equal(PACKAGE_MAGIC.begin(), PACKAGE_MAGIC.end(), bytes.begin())) {
    return fail("Not a Brimhold package");
  }
  ByteReader in(bytes.subspan(PACKAGE_MAGIC.size()));
  std::uint32_t version = in.u32();
  std::uint32_t flags = in.u32();
  // Version and flags are judged before the digest, so a package of a newer format is reported as
  // unsupported even if its header is laid out differently.
  if (version < OLDEST_PACKAGE_FORMAT_VERSION || version > PACKAGE_FORMAT_VERSION) {
    return fail(fmt::format("Unsupported package format version {}", version));
  }
  if (flags != 0) {
    return fail("Unsupported package flags");
  }
  Digest stored{};
  std::memcpy(stored.data(), bytes.data() + HEADER_DIGEST_OFFSET, stored.size());
  if (sha256(bytes.first(HEADER_DIGEST_OFFSET)) != stored) {
    return fail("Package header is corrupt");
  }
  // The reader stands just after the flags, so these reads must keep the order in which
  // encode_package_header writes the fields.
  PackageHeader header;
  header.data_bytes = in.u64();
  header.index_bytes = in.u64();
  header.index_sha256 = in.digest_value();
  header.format_version = version;
  return header;
}

Digest package_id(std::span<const std::uint8_t> header_bytes) {
  return sha256(header_bytes);
}

void encode_index_counts(ByteWriter& out, std::uint32_t entries, std::uint32_t frames) {
  out.u32(entries);
  out.u32(frames);
}

void encode_package_entry(ByteWriter& out, const PackageEntry& entry, std::span<const Frame> frames,
                          std::uint32_t format_version) {
  const bool version_2 = format_version >= 2;
  out.short_text(entry.path);
  out.u8(entry.executable ? EXECUTABLE_FLAG : 0);
  out.u8(static_cast<std::uint8_t>(entry.method));
  // For version 1 the level and the frame digests are dropped, and decoding leaves them at zero.
  if (version_2) {
    out.u8(entry.compression_level);
  }
  out.u64(entry.size);
  out.bytes(entry.sha256);
  // Must match the decoder's condition: Copy and Delta carry a source, Compressed does not.
  if (entry.method != EntryMethod::Compressed) {
    out.short_text(entry.source_path);
    out.u64(entry.source_size);
  }
  out.u32(static_cast<std::uint32_t>(frames.size()));
  for (const Frame& frame : frames) {
    out.u64(frame.data_bytes);
    out.u64(frame.output_bytes);
    if (entry.method == EntryMethod::Delta) {
      out.u64(frame.dictionary_offset);
      out.u64(frame.dictionary_bytes);
    }
    if (version_2) {
      out.bytes(frame.data_sha256);
    }
  }
}

Result<std::vector<std::uint8_t>> encode_package_index(const PackageIndex& index,
                                                       std::uint32_t format_version) {
  // Only this branch can fail, when the index is too large or compression reports an error; the
  // full layout is returned uncompressed.
  if (is_compact_format(format_version)) {
    return compress_index(encode_compact_index(index));
  }
  ByteWriter out;
  // Counts come from the lists themselves. The frame count matches on reading only if the entries
  // together refer to each frame once, as frames are written per entry.
  encode_index_counts(out, static_cast<std::uint32_t>(index.entries.size()),
                      static_cast<std::uint32_t>(index.frames.size()));
  for (const auto& entry : index.entries) {
    encode_package_entry(out, entry, index.frames_of(entry), format_version);
  }
  return std::vector<std::uint8_t>(out.span().begin(), out.span().end());
}

Result<PackageIndex> decode_package_index(ByteReader& in, std::uint64_t data_bytes,
                                          std::uint32_t format_version,
                                          const SignatureFile* signature) {
  if (!is_compact_format(format_version)) {
    return decode_full_index(in, data_bytes, format_version);
  }
  // Only the compact layout needs the signature file, so the older formats may be read with the
  // default null pointer.
  if (signature == nullptr) {
    return fail(
        fmt::format("A package of format {} is read with its signature file", format_version));
  }
  return decode_compact_index(in, data_bytes, *signature);
}

}  // namespace brimhold::engine
