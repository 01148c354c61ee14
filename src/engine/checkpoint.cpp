/*
 * Keeps one progress record in a folder, given as an open descriptor, in a form that survives a
 * crash. Writing builds the record under a second name, flushes it and renames it over the old
 * one, so a reader finds either the earlier record or the new one. Reading tells a missing record
 * and a damaged one apart from a system error, and accepts only a record whose closing digest
 * matches.
 */
#include "engine/checkpoint.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "engine/byte_codec.hpp"
#include "engine/file_io.hpp"
#include "engine/unique_fd.hpp"
#include "support/sha256.hpp"
#include "support/system_error.hpp"

namespace brimhold::engine {
namespace {

constexpr std::array<std::uint8_t, 8> CHECKPOINT_MAGIC = {'B', 'R', 'M', 'C', 'K', 'P', 'T', 0x1a};
constexpr std::uint32_t CHECKPOINT_VERSION = 1;
// The field sizes in the order encode writes them, 172 bytes in all; a field added there must be
// added here and in read_checkpoint, or every record reads as damaged.
constexpr std::size_t CHECKPOINT_BYTES = 8 + 4 + 32 + 32 + 8 + 8 + 4 + 4 + 8 + 32 + 32;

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
  // Covers the 140 bytes written so far, so it has to come last.
  out.bytes(sha256(out.span()));
  return out.data();
}

}  // namespace

Result<CheckpointState> read_checkpoint(int folder) {
  int fd = ::openat(folder, CHECKPOINT_NAME, O_RDONLY | O_NOFOLLOW | OPEN_WITHOUT_WAITING);
  if (fd < 0) {
    if (errno == ENOENT) {
      return NoCheckpoint{};
    }
    if (errno == ELOOP) {
      return fail("Symbolic links are not allowed: checkpoint");
    }
    return fail(system_error().context("Read checkpoint"));
  }
  UniqueFd file(fd);
  auto status = stat_fd(file.get());
  if (!status) {
    return fail(status.error());
  }
  // Checked before reading: a record has exactly one valid size, so a shorter or longer file is
  // damaged whatever it holds.
  if (!S_ISREG(status->st_mode) || status->st_size != static_cast<off_t>(CHECKPOINT_BYTES)) {
    return DamagedCheckpoint{};
  }
  std::array<std::uint8_t, CHECKPOINT_BYTES> bytes{};
  if (auto read = read_exact_at(file.get(), 0, bytes, "Checkpoint is truncated"); !read) {
    return DamagedCheckpoint{};
  }
  const auto body = std::span(bytes).first(CHECKPOINT_BYTES - 32);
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
  const Digest stored = in.digest_value();
  // The fields filled in above count for nothing until this passes; a record of another version is
  // reported as damaged too.
  if (in.failed() || magic != CHECKPOINT_MAGIC || version != CHECKPOINT_VERSION ||
      sha256(body) != stored) {
    return DamagedCheckpoint{};
  }
  return checkpoint;
}

Status write_checkpoint(int folder, const Checkpoint& checkpoint) {
  // A fresh file every time: nothing left in the folder (a link of any kind) is written through.
  if (::unlinkat(folder, CHECKPOINT_WRITING_NAME, 0) != 0 && errno != ENOENT) {
    return fail(system_error().context("Write checkpoint"));
  }
  int fd = ::openat(folder, CHECKPOINT_WRITING_NAME,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return fail(system_error().context("Write checkpoint"));
  }
  UniqueFd file(fd);
  if (auto put = write_all(file.get(), encode(checkpoint)); !put) {
    return fail(std::move(put.error()).context("Write checkpoint"));
  }
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete record.
  if (::fsync(file.get()) != 0) {
    return fail(system_error().context("Write checkpoint"));
  }
  file = UniqueFd();
  if (::renameat(folder, CHECKPOINT_WRITING_NAME, folder, CHECKPOINT_NAME) != 0) {
    return fail(system_error().context("Write checkpoint"));
  }
  // The rename is a change to the folder, so it lasts through a crash only once the folder itself
  // is flushed.
  if (::fsync(folder) != 0) {
    return fail(system_error().context("Write checkpoint"));
  }
  return {};
}

Status remove_checkpoint(int folder) {
  // Also clears what an interrupted write left behind. Names already gone are passed over, so
  // calling this again succeeds.
  for (const char* name : {CHECKPOINT_NAME, CHECKPOINT_WRITING_NAME}) {
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
      return fail(system_error().context("Remove checkpoint"));
    }
  }
  // Without this flush a crash could bring the removed checkpoint back.
  return ::fsync(folder) == 0 ? Status{} : fail(system_error().context("Remove checkpoint"));
}

}  // namespace brimhold::engine
