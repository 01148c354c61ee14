#include "engine/delta/delta_window.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "engine/files/file_io.hpp"

namespace brimhold::engine {
namespace {

// At most this many anchors are kept for an old file: their spacing grows with the file.
constexpr std::uint64_t MAX_ANCHORS = 1 << 22;
constexpr int MIN_SPACING_LOG = 8;
constexpr std::size_t READ_BYTES = 1 << 20;

// The gear table of the rolling hash: fixed pseudo-random values, one per byte value.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  for (auto& value : gear) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    value = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> GEAR = make_gear();

// Feeds bytes to the rolling hash, calling `found(hash, offset_after_byte)` at every anchor.
template <typename Found>
void roll(std::uint64_t& hash, std::span<const std::uint8_t> bytes, std::uint64_t base,
          std::uint64_t mask, Found&& found) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hash = (hash << 1) + GEAR[bytes[i]];
    if ((hash & mask) == 0) {
      found(hash, base + i + 1);
    }
  }
}

}  // namespace

Result<DeltaWindowFinder> DeltaWindowFinder::index_old_file(const platform::File& file,
                                                            std::uint64_t old_size,
                                                            std::uint64_t window_bytes) {
  DeltaWindowFinder finder;
  finder.old_size_ = old_size;
  finder.window_bytes_ = window_bytes;
  if (old_size <= window_bytes) {
    return finder;  // the whole old file fits: nothing to choose
  }
  const int spacing_log =
      std::max(MIN_SPACING_LOG, static_cast<int>(std::bit_width(old_size / MAX_ANCHORS)));
  finder.mask_ = (std::uint64_t{1} << spacing_log) - 1;
  finder.anchors_.reserve(
      static_cast<std::size_t>(std::min(MAX_ANCHORS * 2, (old_size >> spacing_log) * 2)));
  std::vector<std::uint8_t> buffer(READ_BYTES);
  std::uint64_t hash = 0;
  for (std::uint64_t at = 0; at < old_size; at += READ_BYTES) {
    auto chunk =
        std::span(buffer.data(),
                  static_cast<std::size_t>(std::min<std::uint64_t>(READ_BYTES, old_size - at)));
    if (auto read = read_exact_at(file, at, chunk, "Old file is shorter than expected"); !read) {
      return fail(read.error());
    }
    roll(hash, chunk, at, finder.mask_, [&](std::uint64_t value, std::uint64_t offset) {
      finder.anchors_.push_back({value, offset});
    });
  }
  std::ranges::stable_sort(finder.anchors_, {}, &Anchor::hash);
  return finder;
}

std::pair<std::uint64_t, std::uint64_t> DeltaWindowFinder::window_for(
    std::span<const std::uint8_t> frame, std::uint64_t frame_start, std::uint64_t new_size) const {
  if (old_size_ <= window_bytes_) {
    return {0, old_size_};
  }
  // Old positions of the frame's content, each shifted to where the frame starts.
  std::vector<std::uint64_t> starts;
  std::uint64_t hash = 0;
  roll(hash, frame, 0, mask_, [&](std::uint64_t value, std::uint64_t offset) {
    auto found = std::ranges::lower_bound(anchors_, value, {}, &Anchor::hash);
    if (found != anchors_.end() && found->hash == value && found->offset >= offset) {
      starts.push_back(found->offset - offset);
    }
  });
  std::uint64_t start = 0;
  if (starts.empty()) {
    start = static_cast<std::uint64_t>(static_cast<long double>(frame_start) /
                                       static_cast<long double>(new_size) *
                                       static_cast<long double>(old_size_));
  } else {
    // The densest run of starts that a window still covers together with the frame's length.
    std::ranges::sort(starts);
    const std::uint64_t reach = window_bytes_ > frame.size() ? window_bytes_ - frame.size() : 0;
    std::size_t best_first = 0, best_count = 0;
    for (std::size_t first = 0, last = 0; first < starts.size(); ++first) {
      while (last < starts.size() && starts[last] - starts[first] <= reach) {
        ++last;
      }
      if (last - first > best_count) {
        best_count = last - first;
        best_first = first;
      }
    }
    const std::uint64_t low = starts[best_first];
    const std::uint64_t high = starts[best_first + best_count - 1];
    // Centre the cluster in the window.
    const std::uint64_t span = high - low + frame.size();
    const std::uint64_t spare = window_bytes_ > span ? window_bytes_ - span : 0;
    start = low > spare / 2 ? low - spare / 2 : 0;
  }
  start = std::min(start, old_size_ - window_bytes_);
  return {start, window_bytes_};
}

}  // namespace brimhold::engine
