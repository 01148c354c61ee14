/*
 * Puts one frame of a file into the output, cloning block runs that equal the old file at the same
 * offset and writing the rest through the caller's writer. put() finds the whole blocks both files
 * cover, compares them through a mapping and returns how many bytes were cloned. What
 * block_bytes() and clone() learn about the volume is kept between calls, so after a refusal on
 * the first try later frames are simply written.
 */
#include "engine/apply/unchanged_blocks.hpp"

#include <algorithm>
#include <cstring>

#include "platform/file_clone.hpp"
#include "platform/file_mapping.hpp"

namespace brimhold::engine {
namespace {

std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
  // With a step of 4096, 5000 becomes 8192 and 8192 stays as it is. The step must not be 0.
  return (value + step - 1) / step * step;
}

std::uint64_t round_down(std::uint64_t value, std::uint64_t step) {
  return value / step * step;
}

}  // namespace

Result<std::uint64_t> UnchangedBlocks::put(const platform::File& old, std::uint64_t old_size,
                                           const platform::File& output, std::uint64_t offset,
                                           std::span<const std::uint8_t> bytes,
                                           const Writer& write) {
  auto block = block_bytes(output);
  if (!block) {
    return fail(std::move(block.error()));
  }
  const std::uint64_t end = offset + bytes.size();
  // The whole blocks of this frame that the old file also holds.
  const std::uint64_t first = *block == 0 ? 0 : round_up(offset, *block);
  // With 4096-byte blocks, a frame over 5000 to 20000 and an old file of 18000 bytes, the range is
  // 8192 to 16384.
  const std::uint64_t last = *block == 0 ? 0 : round_down(std::min(end, old_size), *block);
  // `last <= first` is tested before the subtraction, which is unsigned and would wrap.
  if (*block == 0 || last <= first || last - first < MIN_CLONE_BYTES) {
    if (Status written = write(offset, bytes); !written) {
      return fail(std::move(written.error()));
    }
    return 0;
  }
  auto mapped = platform::FileMapping::map(old, first, last - first);
  if (!mapped) {
    return fail(std::move(mapped.error()).context("Map old file"));
  }
  const std::uint8_t* old_bytes = mapped->bytes().data();
  const auto same = [&](std::uint64_t at) {
    // The two buffers start at different places: `bytes` at the frame's offset, the mapping at
    // `first`.
    return std::memcmp(bytes.data() + (at - offset), old_bytes + (at - first), *block) == 0;
  };
  std::uint64_t done = offset;  // the bytes before this are written or cloned
  std::uint64_t cloned = 0;
  // Once cloning is refused, comparing further blocks gains nothing; the write after the loop
  // covers what is left.
  for (std::uint64_t at = first; at < last && way_ != Way::Refused;) {
    if (!same(at)) {
      at += *block;
      continue;
    }
    std::uint64_t run_end = at + *block;
    while (run_end < last && same(run_end)) {
      run_end += *block;
    }
    // A shorter run leaves `done` behind it, so its bytes go out with the next write.
    if (run_end - at >= MIN_CLONE_BYTES) {
      if (at > done) {
        if (Status before = write(done, bytes.subspan(done - offset, at - done)); !before) {
          return fail(std::move(before.error()));
        }
      }
      done = at;
      auto made = clone(old, output, at, run_end - at);
      if (!made) {
        return fail(std::move(made.error()));
      }
      // When the clone is refused, `done` stays at the run's start and these bytes are written
      // like changed ones.
      if (*made) {
        cloned += run_end - at;
        done = run_end;
      }
    }
    at = run_end;
  }
  if (done < end) {
    if (Status rest = write(done, bytes.subspan(done - offset)); !rest) {
      return fail(std::move(rest.error()));
    }
  }
  return cloned;
}

Result<std::uint64_t> UnchangedBlocks::block_bytes(const platform::File& output) {
  if (way_ == Way::Refused) {
    return 0;
  }
  // 0 means not asked yet. The size is read once and reused, so all outputs given to one object
  // must share a volume's block size.
  if (block_bytes_ == 0) {
    auto found = platform::clone_block_bytes(output);
    if (!found) {
      return fail(std::move(found.error()).context("Read the output volume's block size"));
    }
    if (*found == 0) {
      way_ = Way::Refused;
      return 0;
    }
    block_bytes_ = *found;
  }
  return block_bytes_;
}

Result<bool> UnchangedBlocks::clone(const platform::File& old, const platform::File& output,
                                    std::uint64_t offset, std::uint64_t length) {
  auto made = platform::clone_range(old, offset, output, offset, length);
  if (!made) {
    return fail(std::move(made.error()).context("Clone blocks of the old file"));
  }
  // A volume that cloned before and refuses a range now keeps cloning the others.
  if (way_ == Way::Untried) {
    // Only the first attempt decides for the volume, which also keeps the log line to one.
    way_ = *made ? Way::Works : Way::Refused;
    if (*made) {
      log_("Changed files share their unchanged blocks with the old tree");
    }
  }
  return *made;
}

}  // namespace brimhold::engine
