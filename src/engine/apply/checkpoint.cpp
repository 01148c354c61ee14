/*
 * Turns a Checkpoint into a fixed-size binary record and back, and swaps or deletes that record in
 * its folder. Writing goes through encode, which ends the record with a SHA-256 of everything
 * before it; reading recomputes that digest before any field is handed out. The reader separates
 * three outcomes: no record, a damaged one, and a failure that is returned as an error. No state
 * is kept between calls, so the files in the folder are the only link between a write and a later
 * read.
 */
#include "engine/apply/checkpoint.hpp"

#include <array>

#include "engine/files/file_io.hpp"
#include "engine/format/byte_codec.hpp"
#include "platform/file_status.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

constexpr std::array<std::uint8_t, 8> CHECKPOINT_MAGIC = {'B', 'R', 'M', 'C', 'K', 'P', 'T', 0x1a};
// Version 2 adds the output folder's path; a record of version 1 is still read.
constexpr std::uint32_t CHECKPOINT_VERSION = 2;
// The terms follow the order of the fields in the file, magic first and closing digest last. They
// add up to 172 bytes, and the path digest of version 2 makes it 204. The reader tells the
// versions apart by these sizes, so a new layout needs a size of its own.
constexpr std::size_t CHECKPOINT_V1_BYTES = 8 + 4 + 32 + 32 + 8 + 8 + 4 + 4 + 8 + 32 + 32;
constexpr std::size_t CHECKPOINT_BYTES = CHECKPOINT_V1_BYTES + 32;

// The field order here has to match the reads in read_checkpoint. The closing digest must be
// appended last, because it covers whatever has been written up to that point.
std::string encode(const Checkpoint& checkpoint) {
  ByteWriter out;
  out.bytes(CHECKPOINT_MAGIC);
  out.u32(CHECKPOINT_VERSION);
  out.bytes(checkpoint.package_id);
  out.bytes(checkpoint.signature_sha256);
  out.u64(checkpoint.output_device);
  out.u64(checkpoint.output_inode);
  out.u32(checkpoint.done_entries);
  out.u32(checkpoint.partial_frames);
  out.u64(checkpoint.partial_bytes);
  out.bytes(checkpoint.partial_sha256);
  out.bytes(checkpoint.output_path_sha256);
  out.bytes(sha256(out.span()));
  return out.data();
}

}  // namespace

Result<CheckpointState> read_checkpoint(const platform::Folder& folder) {
  auto kind = folder.kind_of(CHECKPOINT_NAME);
  if (!kind) {
    return fail(std::move(kind.error()).context("Read checkpoint"));
  }
  if (!*kind) {
    return NoCheckpoint{};
  }
  // A link is an error and not a damaged record, so it stops the read before anything is opened
  // through it.
  if (**kind == platform::FileKind::Link) {
    return fail("Symbolic links are not allowed: checkpoint");
  }
  if (**kind != platform::FileKind::Regular) {
    return DamagedCheckpoint{};
  }
  auto file = folder.open_file(CHECKPOINT_NAME, platform::FileAccess::Read);
  if (!file) {
    return fail(std::move(file.error()).context("Read checkpoint"));
  }
  auto status = platform::file_status(*file);
  if (!status) {
    return fail(status.error());
  }
  // The kind and size are taken from the opened file itself, since the name could have come to
  // mean another file after the first look.
  if (status->kind != platform::FileKind::Regular ||
      (status->size != CHECKPOINT_BYTES && status->size != CHECKPOINT_V1_BYTES)) {
    return DamagedCheckpoint{};
  }
  const auto size = static_cast<std::size_t>(status->size);
  std::array<std::uint8_t, CHECKPOINT_BYTES> storage{};
  const auto bytes = std::span(storage).first(size);
  if (auto read = read_exact_at(*file, 0, bytes, "Checkpoint is truncated"); !read) {
    return DamagedCheckpoint{};
  }
  const auto body = bytes.first(size - 32);
  ByteReader in(bytes);
  std::array<std::uint8_t, 8> magic{};
  in.bytes(magic);
  const std::uint32_t version = in.u32();
  Checkpoint checkpoint;
  checkpoint.package_id = in.digest_value();
  checkpoint.signature_sha256 = in.digest_value();
  checkpoint.output_device = in.u64();
  checkpoint.output_inode = in.u64();
  checkpoint.done_entries = in.u32();
  checkpoint.partial_frames = in.u32();
  checkpoint.partial_bytes = in.u64();
  checkpoint.partial_sha256 = in.digest_value();
  // The size decides which version the record must claim: 204 bytes with version 1, or 172 bytes
  // with version 2, counts as damaged.
  const std::uint32_t expected_version = size == CHECKPOINT_BYTES ? CHECKPOINT_VERSION : 1;
  if (expected_version == CHECKPOINT_VERSION) {
    checkpoint.output_path_sha256 = in.digest_value();
  }
  const Digest stored = in.digest_value();
  // The reader's failure state is checked once, after all the reads, so nothing parsed above may
  // be used before this test passes.
  if (in.failed() || magic != CHECKPOINT_MAGIC || version != expected_version ||
      sha256(body) != stored) {
    return DamagedCheckpoint{};
  }
  return checkpoint;
}

Status write_checkpoint(const platform::Folder& folder, const Checkpoint& checkpoint) {
  // A fresh file every time: nothing left in the folder (a link of any kind) is written through.
  if (auto removed = folder.remove_file(CHECKPOINT_WRITING_NAME); !removed) {
    return fail(std::move(removed.error()).context("Write checkpoint"));
  }
  auto created = folder.create_file(CHECKPOINT_WRITING_NAME);
  if (!created || !*created) {
    return fail((created ? Error("The file name is taken") : std::move(created.error()))
                    .context("Write checkpoint"));
  }
  platform::File file = std::move(**created);
  if (auto put = file.write_all(encode(checkpoint)); !put) {
    return fail(std::move(put.error()).context("Write checkpoint"));
  }
  // The contents have to reach the disk before the rename; otherwise a crash could leave the final
  // name on a file whose bytes were never stored.
  if (auto synced = file.sync(); !synced) {
    return fail(std::move(synced.error()).context("Write checkpoint"));
  }
  if (auto closed = file.close(); !closed) {
    return fail(std::move(closed.error()).context("Write checkpoint"));
  }
  if (auto renamed = folder.rename(CHECKPOINT_WRITING_NAME, CHECKPOINT_NAME); !renamed) {
    return fail(std::move(renamed.error()).context("Write checkpoint"));
  }
  if (auto flushed = folder.flush(); !flushed) {
    return fail(std::move(flushed.error()).context("Write checkpoint"));
  }
  return {};
}

// The record goes before its sibling, and a failure on the first name leaves the second untouched.
Status remove_checkpoint(const platform::Folder& folder) {
  for (const char* name : {CHECKPOINT_NAME, CHECKPOINT_WRITING_NAME}) {
    if (auto removed = folder.remove_file(name); !removed) {
      return fail(std::move(removed.error()).context("Remove checkpoint"));
    }
  }
  if (auto flushed = folder.flush(); !flushed) {
    return fail(std::move(flushed.error()).context("Remove checkpoint"));
  }
  return {};
}

}  // namespace brimhold::engine
