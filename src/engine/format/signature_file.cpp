/*
 * Writes and reads signature files, which end in a SHA-256 of all the bytes before it.
 * encode_signature builds the whole file in memory. read_signature_contents does the checked
 * reading: one pass for the digest, then a second that parses the fields. read_signature and
 * read_signature_file wrap it, the first keeping the entries alone, the second adding a digest of
 * the whole file. Writer and reader must agree field by field, so a change to encode_signature or
 * encode_frames needs its counterpart in read_signature_contents or read_frames.
 */
#include "engine/format/signature_file.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/files/file_io.hpp"
#include "engine/format/byte_codec.hpp"
#include "engine/format/package_format.hpp"
#include "engine/format/package_limits.hpp"
#include "engine/format/tree_rules.hpp"
#include "platform/file_status.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

constexpr std::uint8_t EXECUTABLE_FLAG = 0x01;

// Writes each file's frame count but not the number of lists, which the reader takes from the
// entries. `frames.files` must therefore hold one list per entry, in the same order, with an empty
// list for an empty file.
void encode_frames(ByteWriter& out, const FullPackageFrames& frames) {
  for (const auto& file : frames.files) {
    out.varint(file.size());
    for (const PackageFrameSpan& frame : file) {
      out.varint(frame.package_offset);
      out.varint(frame.data_bytes);
      out.varint(frame.output_bytes);
      out.bytes(frame.data_sha256);
    }
  }
}

// Reads the full package's frames of every entry: each file's frames produce exactly its size,
// and the frames lie one after the other in the package, after its header, without overlap.
Result<FullPackageFrames> read_frames(ByteReader& in, const std::vector<SignatureEntry>& entries) {
  FullPackageFrames frames;
  frames.files.reserve(entries.size());
  // The lowest offset at which the next frame may start. It carries over from one file to the
  // next, so frames must follow the entries' order; gaps between them are accepted.
  std::uint64_t end = PACKAGE_HEADER_BYTES;
  std::uint64_t counted = 0;
  for (const SignatureEntry& entry : entries) {
    const std::uint64_t count = in.varint();
    if (in.failed()) {
      return fail(in.error());
    }
    counted += count;
    if (counted > MAX_PACKAGE_FRAMES || (count == 0) != (entry.size == 0)) {
      return fail("Invalid package frames in signature file");
    }
    std::vector<PackageFrameSpan>& file = frames.files.emplace_back();
    file.reserve(count);
    std::uint64_t output = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      PackageFrameSpan frame;
      frame.package_offset = in.varint();
      frame.data_bytes = in.varint();
      frame.output_bytes = in.varint();
      frame.data_sha256 = in.digest_value();
      if (in.failed()) {
        return fail(in.error());
      }
      // `output` never exceeds entry.size, so the last subtraction cannot wrap, and the UINT64_MAX
      // test keeps the sum for `end` from wrapping. For an entry of 40 bytes whose first frame
      // produces 30, the second may produce at most 10.
      if (frame.package_offset < end || frame.data_bytes == 0 ||
          frame.data_bytes > UINT64_MAX - frame.package_offset || frame.output_bytes == 0 ||
          frame.output_bytes > MAX_FRAME_OUTPUT_BYTES || frame.output_bytes > entry.size - output) {
        return fail("Invalid package frames in signature file");
      }
      end = frame.package_offset + frame.data_bytes;
      output += frame.output_bytes;
      file.push_back(frame);
    }
    // Overshoot was refused frame by frame, so this catches frames that fall short, such as 30 and
    // 8 bytes for an entry of 40.
    if (output != entry.size) {
      return fail("Invalid package frames in signature file");
    }
  }
  return frames;
}

}  // namespace

std::string encode_signature(const std::vector<SignatureEntry>& entries,
                             const FullPackageFrames* full_frames) {
  ByteWriter out;
  out.bytes(SIGNATURE_MAGIC);
  out.u32(full_frames != nullptr ? SIGNATURE_FORMAT_VERSION : SIGNATURE_FILES_ONLY_VERSION);
  out.u32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& entry : entries) {
    out.short_text(entry.path);
    out.u8(entry.executable ? EXECUTABLE_FLAG : 0);
    out.u64(entry.size);
    out.bytes(entry.sha256);
  }
  if (full_frames != nullptr) {
    encode_frames(out, *full_frames);
  }
  // The span is hashed before the digest is appended, so the digest covers everything but itself,
  // just as the reader recomputes it.
  out.bytes(sha256(out.span()));
  return out.data();
}

// Version 2 frames are still read and checked, so a bad frame list fails here too, although the
// frames are then dropped.
Result<std::vector<SignatureEntry>> read_signature(const platform::File& file) {
  auto contents = read_signature_contents(file);
  if (!contents) {
    return fail(std::move(contents.error()));
  }
  return std::move(contents->entries);
}

Result<SignatureContents> read_signature_contents(const platform::File& file) {
  auto status = platform::file_status(file);
  if (!status) {
    return fail(status.error());
  }
  if (status->kind != platform::FileKind::Regular) {
    return fail("Signature file is not a regular file");
  }
  const std::uint64_t bytes = status->size;
  if (bytes > MAX_SIGNATURE_BYTES) {
    return fail("Signature file is too large");
  }
  // 48 bytes is the smallest signature file: 8 of magic, 4 of version, 4 of count and 32 of
  // digest, with no entries. The check also keeps `bytes - 32` below from wrapping.
  if (bytes < SIGNATURE_MAGIC.size() + 8 + 32) {
    return fail("Not a Brimhold signature file");
  }
  auto computed = sha256_range(file, 0, bytes - 32);
  if (!computed) {
    return fail(computed.error());
  }
  Digest stored{};
  if (auto read = read_exact_at(file, bytes - 32, stored, "Unexpected end of file"); !read) {
    return fail(read.error());
  }
  if (*computed != stored) {
    return fail("Signature file is corrupt");
  }
  // The reader stops before the trailing digest, so the remaining() check further down counts only
  // unparsed content.
  ByteReader in(file, 0, bytes - 32);
  std::array<std::uint8_t, SIGNATURE_MAGIC.size()> magic{};
  in.bytes(magic);
  if (!in.failed() && magic != SIGNATURE_MAGIC) {
    return fail("Not a Brimhold signature file");
  }
  const std::uint32_t version = in.u32();
  const std::uint32_t count = in.u32();
  if (in.failed()) {
    return fail(in.error());
  }
  if (version != SIGNATURE_FORMAT_VERSION && version != SIGNATURE_FILES_ONLY_VERSION) {
    return fail(fmt::format("Unsupported signature file version {}", version));
  }
  if (count > MAX_PACKAGE_FILES) {
    return fail("Too many files in signature file");
  }
  std::vector<SignatureEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    SignatureEntry entry;
    entry.path = in.text(in.u16());
    const std::uint8_t flags = in.u8();
    entry.executable = (flags & EXECUTABLE_FLAG) != 0;
    entry.size = in.u64();
    entry.sha256 = in.digest_value();
    // One check covers all the reads of an entry, which relies on a failure staying set through
    // the reads after it.
    if (in.failed()) {
      return fail(in.error());
    }
    // Flags of 0 and 1 pass; any other bit, as in 2 or 3, is refused rather than silently dropped.
    if ((flags & ~EXECUTABLE_FLAG) != 0) {
      return fail("Unknown file flags in signature file");
    }
    entries.push_back(std::move(entry));
  }
  SignatureContents contents;
  if (version == SIGNATURE_FORMAT_VERSION) {
    auto frames = read_frames(in, entries);
    if (!frames) {
      return fail(std::move(frames.error()));
    }
    contents.full_frames = std::move(*frames);
  }
  // A version 1 file that carries frames ends up here, since its version keeps them from being
  // read.
  if (in.remaining() != 0) {
    return fail("Signature file has trailing bytes");
  }
  // The path rules compare files with each other, so they run on the complete list, copied out as
  // the plain strings check_tree_paths takes.
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries) {
    paths.push_back(entry.path);
  }
  if (auto checked = check_tree_paths(paths); !checked) {
    return fail(checked.error());
  }
  contents.entries = std::move(entries);
  return contents;
}

Result<SignatureFile> read_signature_file(const std::filesystem::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) {
    return fail(std::move(file.error()));
  }
  auto contents = read_signature_contents(*file);
  if (!contents) {
    return fail(contents.error());
  }
  auto status = platform::file_status(*file);
  if (!status) {
    return fail(status.error());
  }
  // Covers the file to its very end, trailing digest included, so this value differs from the
  // digest stored inside the file.
  auto digest = sha256_range(*file, 0, status->size);
  if (!digest) {
    return fail(digest.error());
  }
  return SignatureFile{std::move(contents->entries), *digest, std::move(contents->full_frames)};
}

}  // namespace brimhold::engine
