/*
 * Turns a package index into the compact byte layout of format 4 and back, leaving out what the
 * signature file or a default already tells. Writing goes through encode_compact_index and then
 * compress_index; reading goes through decompress_index and then decode_compact_index, which hands
 * over to a reader object. That reader walks the signature file's entries by position and takes
 * one record per non-empty file, so writer and reader must agree on the order of entries and of
 * fields. Totals of data used, tree size and the open frame group are carried from entry to entry
 * and held to their limits as they grow.
 */
#define ZSTD_STATIC_LINKING_ONLY
#include "engine/format/compact_index.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <memory>

#include "engine/format/index_rules.hpp"
#include "engine/format/package_limits.hpp"
#include "engine/format/single_frame.hpp"

namespace brimhold::engine {
namespace {

// An entry record starts with one byte: the method in its low two bits, then these flags.
constexpr std::uint8_t METHOD_BITS = 0x03;
constexpr std::uint8_t OTHER_SOURCE = 0x04;   // Copy, Delta: the old file's path follows
constexpr std::uint8_t LISTED_FRAMES = 0x08;  // the frames are listed one by one
constexpr std::uint8_t STARTS_GROUP = 0x10;   // the file is the first of a frame group
constexpr std::uint8_t OWN_LEVEL = 0x20;      // Compressed: its level follows
// The method bits and the four flags together: 0x03 + 0x04 + 0x08 + 0x10 + 0x20 = 0x3f. A new flag
// must be added here too, or the reader rejects it.
constexpr std::uint8_t KNOWN_FLAGS = 0x3f;

// Paths are at most this long in every format.
constexpr std::uint64_t MAX_PATH_BYTES = 0xffff;
// The index is small and read by every player: its level is zstd's strongest.
constexpr int INDEX_LEVEL = 19;

struct DecompressorFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The level the index records once, for every Compressed file that does not record its own.
std::uint8_t common_level(const PackageIndex& index) {
  // The first Compressed entry decides, not the most frequent level: with levels 19, 3, 3 the
  // index records 19, and the two later files, if not empty, carry OWN_LEVEL.
  for (const auto& entry : index.entries) {
    if (entry.method == EntryMethod::Compressed) {
      return entry.compression_level;
    }
  }
  return 0;
}

// Whether the entry is made in one frame with nothing to say but its data: the whole file, and
// for a Delta a window that is its whole old file.
bool is_single_frame(const PackageEntry& entry, std::span<const Frame> frames) {
  // These are exactly the values read_entry fills in when LISTED_FRAMES is absent. A frame that
  // differs in one of them has to be listed, or the difference would be lost on reading.
  return frames.size() == 1 && frames[0].output_bytes == entry.size &&
         frames[0].dictionary_offset == 0 &&
         frames[0].dictionary_bytes == (entry.method == EntryMethod::Delta ? entry.source_size : 0);
}

// The frame group being read: how many members are still to come, and what the members so far
// add up to.
struct OpenGroup {
  std::uint32_t group = 0;
  // Zero means that no group is open.
  std::uint64_t members_left = 0;
  std::uint64_t data_offset = 0;
  // Doubles as the next member's group_offset, as `window` does for its window_offset.
  std::uint64_t output = 0;
  std::uint64_t window = 0;
};

// Reads one index and is then spent, because read() moves the result out. It keeps references to
// the byte reader and the signature file, which must outlive it.
class CompactIndexReader {
 public:
  CompactIndexReader(ByteReader& in, std::uint64_t data_bytes, const SignatureFile& signature)
      : in_(in), data_bytes_(data_bytes), signature_(signature) {}

  Result<PackageIndex> read() {
    index_.signature_sha256 = in_.digest_value();
    const std::uint64_t entry_count = in_.varint();
    const std::uint64_t frame_count = in_.varint();
    level_ = in_.u8();
    if (in_.failed()) {
      return fail(in_.error());
    }
    if (index_.signature_sha256 != signature_.sha256) {
      return fail("The package belongs to another signature file");
    }
    if (entry_count > MAX_PACKAGE_FILES) {
      return fail("Too many files in package");
    }
    if (frame_count > MAX_PACKAGE_FRAMES) {
      return fail("Too many frames in package");
    }
    // From here on one position addresses both lists: entry i of the package is entry i of the
    // signature file.
    if (entry_count != signature_.entries.size()) {
      return fail("The package and the signature file list different numbers of files");
    }
    frame_count_ = static_cast<std::uint32_t>(frame_count);
    index_.entries.reserve(signature_.entries.size());
    index_.frames.reserve(frame_count_);
    for (std::uint32_t i = 0; i < signature_.entries.size(); ++i) {
      if (auto entry = read_entry(i); !entry) {
        return fail(entry.error());
      }
    }
    // start_group only compares the member count with the entries left, and copies and empty files
    // among those are not members. A group can therefore still be waiting for members here.
    if (open_.members_left > 0) {
      return fail("A frame group runs past the last file");
    }
    if (auto checked =
            check_index_totals(index_, frame_count_, data_used_, data_bytes_, in_.remaining());
        !checked) {
      return fail(checked.error());
    }
    return std::move(index_);
  }

 private:
  // Fills in what the signature file knows, then reads the tag and the optional fields it
  // announces. The entry ends in one of four ways: added directly (empty), checked and added (a
  // copy or a file with its own frames), joined to the open group, or made the first of a new one.
  Status read_entry(std::uint32_t i) {
    const SignatureEntry& listed = signature_.entries[i];
    PackageEntry entry;
    entry.path = listed.path;
    entry.executable = listed.executable;
    entry.size = listed.size;
    entry.sha256 = listed.sha256;
    // Where this entry's own frames and data would begin. join_group replaces both values for a
    // group member.
    entry.first_frame = static_cast<std::uint32_t>(index_.frames.size());
    entry.data_offset = data_used_;
    if (entry.size == 0) {
      // Nothing to make: no record.
      entry.compression_level = level_;
      return add(std::move(entry));
    }
    const std::uint8_t tag = in_.u8();
    if (in_.failed()) {
      return fail(in_.error());
    }
    const std::uint8_t method = tag & METHOD_BITS;
    // Two bits can also hold 3, which is no method, so this check comes before the cast to the
    // enum.
    if (method > static_cast<std::uint8_t>(EntryMethod::Delta)) {
      return fail(fmt::format("Unknown method for {}", entry.path));
    }
    entry.method = static_cast<EntryMethod>(method);
    const bool copy = entry.method == EntryMethod::Copy;
    const bool compressed = entry.method == EntryMethod::Compressed;
    // Flags decide which fields follow, so a bad combination must be refused before more is read.
    // For example, 0x11 (Compressed, starts a group) passes, while 0x22 (Delta with its own level)
    // and 0x19 (listed frames and a group start at once) fail.
    if ((tag & ~KNOWN_FLAGS) != 0 || (compressed && (tag & OTHER_SOURCE) != 0) ||
        (!compressed && (tag & OWN_LEVEL) != 0) ||
        (copy && (tag & (LISTED_FRAMES | STARTS_GROUP)) != 0) ||
        (tag & (LISTED_FRAMES | STARTS_GROUP)) == (LISTED_FRAMES | STARTS_GROUP)) {
      return fail(fmt::format("Unknown file flags for {}", entry.path));
    }
    if ((tag & OTHER_SOURCE) != 0) {
      const std::uint64_t length = in_.varint();
      if (!in_.failed() && length > MAX_PATH_BYTES) {
        return fail(fmt::format("Invalid old file path for {}", entry.path));
      }
      entry.source_path = in_.text(static_cast<std::size_t>(length));
    } else if (!compressed) {
      entry.source_path = entry.path;
    }
    if (entry.method == EntryMethod::Delta) {
      entry.source_size = in_.varint();
    } else if (copy) {
      // A copy is as large as its source, so the record does not store the size.
      entry.source_size = entry.size;
    }
    if (compressed) {
      entry.compression_level = (tag & OWN_LEVEL) != 0 ? in_.u8() : level_;
    }
    if (in_.failed()) {
      return fail(in_.error());
    }
    // A copy returns before the group check: it may lie between two members without using up a
    // place in the group.
    if (copy) {
      return checked_add(std::move(entry));
    }
    // While a group is open, any other non-empty file is its next member. Only the group's first
    // record carries the frame's size and digest.
    if (open_.members_left > 0) {
      if ((tag & (LISTED_FRAMES | STARTS_GROUP)) != 0) {
        return fail(
            fmt::format("{} lies inside a frame group but has frames of its own", entry.path));
      }
      return join_group(std::move(entry), i);
    }
    if ((tag & STARTS_GROUP) != 0) {
      return start_group(std::move(entry), i);
    }
    const std::uint64_t frames = (tag & LISTED_FRAMES) != 0 ? in_.varint() : 1;
    if (in_.failed()) {
      return fail(in_.error());
    }
    // The subtraction cannot wrap, since this check and the one in start_group keep the stored
    // frames within frame_count_. It also bounds the loop below.
    if (frames > frame_count_ - index_.frames.size()) {
      return fail("Too many frames in package");
    }
    for (std::uint64_t f = 0; f < frames; ++f) {
      Frame frame;
      frame.data_bytes = in_.varint();
      if ((tag & LISTED_FRAMES) != 0) {
        frame.output_bytes = in_.varint();
        if (entry.method == EntryMethod::Delta) {
          frame.dictionary_offset = in_.varint();
          frame.dictionary_bytes = in_.varint();
        }
      } else {
        frame.output_bytes = entry.size;
        frame.dictionary_bytes = entry.method == EntryMethod::Delta ? entry.source_size : 0;
      }
      frame.data_sha256 = in_.digest_value();
      if (auto stored = store_frame(frame); !stored) {
        return stored;
      }
    }
    entry.frame_count = static_cast<std::uint32_t>(frames);
    return checked_add(std::move(entry));
  }

  Status store_frame(const Frame& frame) {
    // Callers read the frame's fields without checking the reader, so a short read is caught here,
    // before the values count towards data_used_.
    if (in_.failed()) {
      return fail(in_.error());
    }
    if (!add_within(data_used_, frame.data_bytes, data_bytes_)) {
      return fail("Package data is shorter than its index says");
    }
    index_.frames.push_back(frame);
    return {};
  }

  Status start_group(PackageEntry entry, std::uint32_t i) {
    const std::uint64_t members = in_.varint();
    Frame frame;
    frame.data_bytes = in_.varint();
    frame.data_sha256 = in_.digest_value();
    if (in_.failed()) {
      return fail(in_.error());
    }
    // The count includes this entry: with 10 entries and i = 8, at most 2 members fit.
    if (members > signature_.entries.size() - i) {
      return fail(fmt::format("The frame group of {} runs past the last file", entry.path));
    }
    if (members < 2) {
      return fail(fmt::format("The frame group of {} has fewer than two files", entry.path));
    }
    // A group's frame never passes through check_entry, so its data size is checked here.
    if (frame.data_bytes == 0) {
      return fail(fmt::format("A frame of {} has an invalid size", entry.path));
    }
    if (index_.frames.size() >= frame_count_) {
      return fail("Too many frames in package");
    }
    // Must come before store_frame, which moves data_used_ past this frame: the group needs the
    // offset where the frame's data starts. The group and frame numbers are likewise the list
    // sizes before the new elements are added.
    open_ = {static_cast<std::uint32_t>(index_.groups.size()), members, data_used_, 0, 0};
    index_.groups.push_back({static_cast<std::uint32_t>(index_.frames.size()), i, i,
                             static_cast<std::uint32_t>(members), false});
    if (auto stored = store_frame(frame); !stored) {
      return stored;
    }
    return join_group(std::move(entry), i);
  }

  Status join_group(PackageEntry entry, std::uint32_t i) {
    FrameGroup& group = index_.groups[open_.group];
    entry.group = open_.group;
    // Offsets are the totals before this member is added. Members of 100 and 50 bytes get group
    // offsets 0 and 100 and leave the output at 150; a Compressed member adds nothing to the
    // window.
    entry.group_offset = open_.output;
    entry.window_offset = open_.window;
    entry.first_frame = group.frame;
    entry.data_offset = open_.data_offset;
    if (auto checked = check_group_member(entry); !checked) {
      return checked;
    }
    const bool delta = entry.method == EntryMethod::Delta;
    if (!add_within(open_.output, entry.size, MAX_GROUP_BYTES) ||
        !add_within(open_.window, delta ? entry.source_size : 0, MAX_GROUP_BYTES)) {
      return fail(fmt::format("The frame group of {} holds too much", entry.path));
    }
    group.deltas = group.deltas || delta;
    group.last_entry = i;
    // The record does not store the frame's output and window sizes; they are known only once the
    // last member has been added up.
    if (--open_.members_left == 0) {
      Frame& frame = index_.frames[group.frame];
      frame.output_bytes = open_.output;
      frame.dictionary_bytes = open_.window;
    }
    // Not checked_add: a member has no frames of its own, so check_entry would find that they do
    // not add up to its size.
    return add(std::move(entry));
  }

  Status checked_add(PackageEntry entry) {
    // frames_of relies on first_frame and frame_count, so both must be final before this call.
    if (auto checked = check_entry(entry, index_.frames_of(entry)); !checked) {
      return checked;
    }
    return add(std::move(entry));
  }

  Status add(PackageEntry entry) {
    if (!add_within(tree_bytes_, entry.size, MAX_TREE_BYTES)) {
      return fail("Package tree is too large");
    }
    // A successful read_entry gets here exactly once, which keeps entry positions equal to those
    // in the signature file. The first_entry and last_entry of a group depend on that.
    index_.entries.push_back(std::move(entry));
    return {};
  }

  ByteReader& in_;
  std::uint64_t data_bytes_;
  const SignatureFile& signature_;
  PackageIndex index_;
  std::uint8_t level_ = 0;
  std::uint32_t frame_count_ = 0;
  std::uint64_t data_used_ = 0;
  std::uint64_t tree_bytes_ = 0;
  OpenGroup open_;
};

}  // namespace

// Fields must be written in the order read_entry and start_group take them.
std::vector<std::uint8_t> encode_compact_index(const PackageIndex& index) {
  ByteWriter out;
  out.bytes(index.signature_sha256);
  out.varint(index.entries.size());
  out.varint(index.frames.size());
  const std::uint8_t level = common_level(index);
  out.u8(level);
  for (std::uint32_t i = 0; i < index.entries.size(); ++i) {
    const PackageEntry& entry = index.entries[i];
    if (entry.size == 0) {
      continue;
    }
    const bool delta = entry.method == EntryMethod::Delta;
    const bool compressed = entry.method == EntryMethod::Compressed;
    const bool member = entry.group != NO_GROUP;
    const bool starts_group = member && index.groups[entry.group].first_entry == i;
    const auto frames = index.frames_of(entry);
    // A Delta made in one frame from a file of another path gets 0x02 + 0x04 = 0x06.
    auto tag = static_cast<std::uint8_t>(static_cast<std::uint8_t>(entry.method) & METHOD_BITS);
    if (!compressed && entry.source_path != entry.path) {
      tag |= OTHER_SOURCE;
    }
    if (compressed && entry.compression_level != level) {
      tag |= OWN_LEVEL;
    }
    // Later members of a group get neither flag: the reader refuses frame flags inside an open
    // group and recognises members by their position.
    if (starts_group) {
      tag |= STARTS_GROUP;
    } else if (!member && entry.method != EntryMethod::Copy && !is_single_frame(entry, frames)) {
      tag |= LISTED_FRAMES;
    }
    out.u8(tag);
    if ((tag & OTHER_SOURCE) != 0) {
      out.varint_text(entry.source_path);
    }
    if (delta) {
      out.varint(entry.source_size);
    }
    if ((tag & OWN_LEVEL) != 0) {
      out.u8(entry.compression_level);
    }
    if (starts_group) {
      const FrameGroup& group = index.groups[entry.group];
      const Frame& frame = index.frames[group.frame];
      out.varint(group.members);
      out.varint(frame.data_bytes);
      out.bytes(frame.data_sha256);
    } else if ((tag & LISTED_FRAMES) != 0) {
      out.varint(frames.size());
      for (const Frame& frame : frames) {
        out.varint(frame.data_bytes);
        out.varint(frame.output_bytes);
        if (delta) {
          out.varint(frame.dictionary_offset);
          out.varint(frame.dictionary_bytes);
        }
        out.bytes(frame.data_sha256);
      }
    } else if (!member && entry.method != EntryMethod::Copy) {
      // Without LISTED_FRAMES, is_single_frame held for this entry, so frames[0] exists and its
      // other sizes follow from the file's own.
      out.varint(frames[0].data_bytes);
      out.bytes(frames[0].data_sha256);
    }
  }
  return std::vector<std::uint8_t>(out.span().begin(), out.span().end());
}

Result<std::vector<std::uint8_t>> compress_index(std::span<const std::uint8_t> decoded) {
  // The same limit decompress_index applies, so a larger index is refused when it is written
  // rather than when it is read.
  if (decoded.size() > MAX_INDEX_BYTES) {
    return fail("Package index is too large");
  }
  return encode_single_frame(decoded, INDEX_LEVEL, true);
}

Result<std::vector<std::uint8_t>> decompress_index(std::span<const std::uint8_t> stored) {
  std::unique_ptr<ZSTD_DCtx, DecompressorFree> context(ZSTD_createDCtx());
  // ZSTD_createDCtx returns null when it cannot allocate. That is thrown, while bad input comes
  // back as an error result.
  if (!context) {
    throw std::bad_alloc();
  }
  std::vector<std::uint8_t> decoded;
  if (auto made = decode_single_frame(context.get(), stored, MAX_INDEX_BYTES, true,
                                      "The compressed index", decoded);
      !made) {
    return fail(made.error());
  }
  return decoded;
}

Result<PackageIndex> decode_compact_index(ByteReader& in, std::uint64_t data_bytes,
                                          const SignatureFile& signature) {
  return CompactIndexReader(in, data_bytes, signature).read();
}

}  // namespace brimhold::engine
