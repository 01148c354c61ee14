#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Writes the frames of a changed file so that the blocks it still shares with its old version,
// at the same place in both, are cloned from the old file instead of written: on a volume with
// copy-on-write clones (btrfs, XFS, ReFS) an archive edited in place then costs the bytes that
// changed. Everything else is written, as on a volume without clones: the blocks that differ,
// the bytes around the volume's block boundaries, runs of equal blocks too short to be worth an
// extent of their own, and everything of a file whose content has moved by other than whole
// blocks (a clone joins whole blocks at whole-block offsets).
//
// A block is cloned only where its old bytes, read just before, are the frame's bytes that the
// caller decodes and hashes against the signature file. The old file is never written: the new
// file is a file of its own, and a later write to either leaves the other as it was. What the
// clone took is the old file's at the moment of the clone, so a writer that changed the old file
// between the comparison and the clone is found where every shared byte is checked: by the
// verification of the output against the signature file before it is used (the launcher reads
// every file of `staging/new` before promotion).
//
// The way is found at the first clone and kept for the run: a volume that refuses one gets only
// writes from then on. One write runs at a time (frames are written in file order).
class UnchangedBlocks {
 public:
  using Log = std::function<void(const std::string&)>;
  // Writes bytes at an offset of the output file.
  using Writer = std::function<Status(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

  explicit UnchangedBlocks(Log log) : log_(std::move(log)) {}

  // Puts `bytes` at `offset` of `output`, the new version of `old` (`old_size` bytes, open for
  // reading): clones the blocks both hold alike at the same offset, and writes the rest, in
  // order, with `write`. Returns how many of the bytes were cloned.
  Result<std::uint64_t> put(const platform::File& old, std::uint64_t old_size,
                            const platform::File& output, std::uint64_t offset,
                            std::span<const std::uint8_t> bytes, const Writer& write);

  // The shortest run of equal blocks that is cloned rather than written.
  static constexpr std::uint64_t MIN_CLONE_BYTES = 64 << 10;

 private:
  enum class Way : std::uint8_t { Untried, Works, Refused };

  // The block size clones work in on the output's volume, or 0 where none are made.
  Result<std::uint64_t> block_bytes(const platform::File& output);
  Status put(platform::File& output, std::uint64_t offset, std::span<const std::uint8_t> bytes);
  Result<bool> clone(const platform::File& old, const platform::File& output, std::uint64_t offset,
                     std::uint64_t length);

  Log log_;
  std::atomic<Way> way_ = Way::Untried;
  std::uint64_t block_bytes_ = 0;
};

}  // namespace brimhold::engine
