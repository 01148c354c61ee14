#include "engine/delta/aligned_runs.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "engine/format/byte_codec.hpp"

namespace brimhold::engine {
namespace {

// A run starts where the frame and the window share a stretch: one of LONG_SEED_BYTES first,
// which is rarely shared by chance even in repetitive content, else one of SHORT_SEED_BYTES, which
// still appears between the moved fields of densely relinked code.
constexpr std::size_t LONG_SEED_BYTES = 32;
constexpr std::size_t SHORT_SEED_BYTES = 8;
// Each seed length indexes the window's positions in a table of at most 2^21 slots (8 MiB): a
// larger window is sampled every few bytes, which still finds every shared stretch a little
// longer than the seed.
constexpr int MAX_TABLE_LOG = 21;
constexpr int MIN_TABLE_LOG = 10;
// A run ends where its matches minus its misses stay this far below their best.
constexpr std::int64_t GIVE_UP_SCORE = 32;
constexpr std::size_t RUN_RECORD_BYTES = 12;

std::uint64_t load64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <std::size_t SeedBytes>
class WindowIndex {
 public:
  explicit WindowIndex(std::span<const std::uint8_t> window) : window_(window) {
    if (window.size() < SeedBytes) {
      return;
    }
    const std::size_t positions = window.size() - SeedBytes + 1;
    log_ = std::clamp(static_cast<int>(std::bit_width(positions)), MIN_TABLE_LOG, MAX_TABLE_LOG);
    const std::size_t slots = std::size_t{1} << log_;
    const std::size_t step = std::max<std::size_t>(1, (positions + slots - 1) / slots);
    slots_.assign(slots, 0);
    for (std::size_t at = 0; at < positions; at += step) {
      slots_[slot(window.data() + at)] = static_cast<std::uint32_t>(at + 1);
    }
  }

  // A window position whose first bytes are those at `bytes` (with SeedBytes readable), if one
  // was indexed.
  std::optional<std::size_t> find(const std::uint8_t* bytes) const {
    if (slots_.empty()) {
      return std::nullopt;
    }
    const std::uint32_t stored = slots_[slot(bytes)];
    if (stored == 0 || std::memcmp(window_.data() + stored - 1, bytes, SeedBytes) != 0) {
      return std::nullopt;
    }
    return stored - 1;
  }

 private:
  std::uint32_t slot(const std::uint8_t* bytes) const {
    std::uint64_t key = 0;
    for (std::size_t at = 0; at < SeedBytes; at += 8) {
      key = (key ^ load64(bytes + at)) * 0x9e3779b97f4a7c15ULL;
    }
    return static_cast<std::uint32_t>(key >> (64 - log_));
  }

  std::span<const std::uint8_t> window_;
  int log_ = MIN_TABLE_LOG;
  std::vector<std::uint32_t> slots_;
};

// Matches minus misses along an alignment, and the length at which they peaked.
class RunScore {
 public:
  // Counts `change` more at `length` bytes; false once the run is not worth following further.
  bool add(std::int64_t change, std::size_t length) {
    score_ += change;
    if (score_ > best_) {
      best_ = score_;
      best_length_ = length;
    }
    return score_ >= best_ - GIVE_UP_SCORE;
  }
  std::size_t best_length() const { return best_length_; }

 private:
  std::int64_t score_ = 0;
  std::int64_t best_ = 0;
  std::size_t best_length_ = 0;
};

// Follows one alignment from a seed, where frame position `seed` lines up with window position
// `old_seed`: forward, and back (not before frame position `floor`), and returns the stretch
// [first, end) of the frame where it pays most.
class RunExtender {
 public:
  RunExtender(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> window)
      : frame_(frame), window_(window) {}

  std::pair<std::size_t, std::size_t> extend(std::size_t seed, std::size_t old_seed,
                                             std::size_t floor) const {
    return {seed - back(seed, old_seed, floor), seed + forward(seed, old_seed)};
  }

 private:
  // How many bytes forward from the seed pay most.
  std::size_t forward(std::size_t seed, std::size_t old_seed) const {
    const std::uint8_t* now = frame_.data() + seed;
    const std::uint8_t* old = window_.data() + old_seed;
    const std::size_t limit = std::min(frame_.size() - seed, window_.size() - old_seed);
    RunScore score;
    for (std::size_t k = 0; k < limit;) {
      std::int64_t change = 0;
      if (k + 8 <= limit && load64(now + k) == load64(old + k)) {
        change = 8;
        k += 8;
      } else {
        change = now[k] == old[k] ? 1 : -1;
        ++k;
      }
      if (!score.add(change, k)) {
        break;
      }
    }
    return score.best_length();
  }

  // How many bytes back from the seed pay most.
  std::size_t back(std::size_t seed, std::size_t old_seed, std::size_t floor) const {
    const std::size_t limit = std::min(seed - floor, old_seed);
    RunScore score;
    for (std::size_t k = 1; k <= limit; ++k) {
      if (!score.add(frame_[seed - k] == window_[old_seed - k] ? 1 : -1, k)) {
        break;
      }
    }
    return score.best_length();
  }

  std::span<const std::uint8_t> frame_;
  std::span<const std::uint8_t> window_;
};

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// out[i] = op(out[i], old[i]) for `length` bytes, where `op` works on the eight bytes of a word
// at once, each modulo 256 (the high bit of each byte is handled apart, so that no carry crosses
// into the next byte).
template <typename Op>
void bytewise(std::uint8_t* out, const std::uint8_t* old, std::size_t length, Op op) {
  std::size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    std::uint64_t value = op(load64(out + at), load64(old + at));
    std::memcpy(out + at, &value, sizeof value);
  }
  for (; at < length; ++at) {
    std::uint64_t value = op(out[at], old[at]);
    out[at] = static_cast<std::uint8_t>(value);
  }
}

}  // namespace

std::vector<AlignedRun> find_aligned_runs(std::span<const std::uint8_t> frame,
                                          std::span<const std::uint8_t> window) {
  std::vector<AlignedRun> runs;
  if (frame.size() < MIN_ALIGNED_RUN_BYTES || window.size() < SHORT_SEED_BYTES) {
    return runs;
  }
  const WindowIndex<LONG_SEED_BYTES> long_seeds(window);
  const WindowIndex<SHORT_SEED_BYTES> short_seeds(window);
  const RunExtender extender(frame, window);
  std::size_t decided = 0;  // the frame before this is in a run or left to the compressor
  // Window position minus frame position of the last run, modulo 2^64.
  std::optional<std::size_t> last_shift;
  for (std::size_t at = 0; at + SHORT_SEED_BYTES <= frame.size();) {
    // The alignment of the last run first: content that moved keeps moving together.
    std::optional<std::size_t> old_at;
    if (last_shift) {
      const std::size_t there = at + *last_shift;
      if (there <= window.size() - SHORT_SEED_BYTES &&
          load64(window.data() + there) == load64(frame.data() + at)) {
        old_at = there;
      }
    }
    if (!old_at && at + LONG_SEED_BYTES <= frame.size()) {
      old_at = long_seeds.find(frame.data() + at);
    }
    if (!old_at) {
      old_at = short_seeds.find(frame.data() + at);
    }
    if (!old_at) {
      ++at;
      continue;
    }
    const auto [first, end] = extender.extend(at, *old_at, decided);
    if (end - first >= MIN_ALIGNED_RUN_BYTES) {
      const std::size_t old_first = *old_at - (at - first);
      runs.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first),
                      static_cast<std::uint32_t>(old_first)});
      decided = end;
      last_shift = *old_at - at;
    }
    at = std::max(end, at + 1);
  }
  return runs;
}

void subtract_aligned_runs(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> window,
                           std::span<const AlignedRun> runs) {
  for (const AlignedRun& run : runs) {
    bytewise(bytes.data() + run.start, window.data() + run.window_offset, run.length,
             [](std::uint64_t a, std::uint64_t b) {
               return ((a | HIGH_BITS) - (b & ~HIGH_BITS)) ^ ((a ^ ~b) & HIGH_BITS);
             });
  }
}

void add_aligned_runs(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> window,
                      std::span<const AlignedRun> runs) {
  add_aligned_runs_between(bytes, window, runs, 0, bytes.size());
}

void add_aligned_runs_between(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> window,
                              std::span<const AlignedRun> runs, std::size_t begin,
                              std::size_t end) {
  const auto first = std::ranges::partition_point(
      runs, [&](const AlignedRun& run) { return std::size_t{run.start} + run.length <= begin; });
  for (auto run = first; run != runs.end() && run->start < end; ++run) {
    const std::size_t from = std::max<std::size_t>(run->start, begin);
    const std::size_t to = std::min<std::size_t>(std::size_t{run->start} + run->length, end);
    bytewise(bytes.data() + from, window.data() + run->window_offset + (from - run->start),
             to - from, [](std::uint64_t a, std::uint64_t b) {
               return ((a & ~HIGH_BITS) + (b & ~HIGH_BITS)) ^ ((a ^ b) & HIGH_BITS);
             });
  }
}

std::vector<std::uint8_t> encode_aligned_runs(std::span<const AlignedRun> runs) {
  ByteWriter out;
  out.u32(static_cast<std::uint32_t>(runs.size()));
  std::uint32_t end = 0;
  for (const AlignedRun& run : runs) {
    out.u32(run.start - end);
    out.u32(run.length);
    // The shift rather than the offset: a shift that repeats compresses to almost nothing.
    out.u32(run.window_offset - run.start);
    end = run.start + run.length;
  }
  const auto bytes = out.span();
  return {bytes.begin(), bytes.end()};
}

Result<std::vector<AlignedRun>> decode_aligned_runs(std::span<const std::uint8_t> bytes,
                                                    std::uint64_t output_bytes,
                                                    std::uint64_t window_bytes) {
  ByteReader in(bytes);
  const std::uint32_t count = in.u32();
  if (in.failed() || in.remaining() != std::uint64_t{count} * RUN_RECORD_BYTES) {
    return fail("Package data is corrupt: a frame's run list has the wrong size");
  }
  std::vector<AlignedRun> runs;
  runs.reserve(count);
  std::uint64_t end = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t start = end + in.u32();
    const std::uint32_t length = in.u32();
    const std::uint32_t window_offset = static_cast<std::uint32_t>(start) + in.u32();
    if (length < MIN_ALIGNED_RUN_BYTES) {
      return fail("Package data is corrupt: a frame's run is shorter than allowed");
    }
    if (start + length > output_bytes || std::uint64_t{window_offset} + length > window_bytes) {
      return fail("Package data is corrupt: a frame's run lies outside its output or window");
    }
    runs.push_back({static_cast<std::uint32_t>(start), length, window_offset});
    end = start + length;
  }
  return runs;
}

std::uint64_t max_aligned_runs_bytes(std::uint64_t output_bytes) {
  return 4 + output_bytes / MIN_ALIGNED_RUN_BYTES * RUN_RECORD_BYTES;
}

}  // namespace brimhold::engine
