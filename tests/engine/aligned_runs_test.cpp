// Aligned runs: where a delta frame lines up with its old-file window, and their stored list.

#include "engine/delta/aligned_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine_test_support.hpp"

namespace brimhold::engine {
namespace {

// The span borrows the text's storage, so the string must outlive it; a temporary lasts to the end
// of the full expression that makes it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An owned, writable copy, needed because runs are subtracted and added in place.
std::vector<std::uint8_t> copy_of(std::string_view text) {
  const auto bytes = bytes_of(text);
  return {bytes.begin(), bytes.end()};
}

// The bytes of [from, to) that lie in no run.
std::size_t uncovered(const std::vector<AlignedRun>& runs, std::size_t from, std::size_t to) {
  std::size_t count = to - from;
  for (const AlignedRun& run : runs) {
    const std::size_t first = std::max<std::size_t>(from, run.start);
    const std::size_t end = std::min<std::size_t>(to, run.start + run.length);
    // Counts just the part of the run inside the range: for [0, 100) and a run of 20 bytes at 90,
    // first is 90 and end is 100, so 10 are taken off. A run wholly outside gives end <= first,
    // and the test keeps the unsigned difference from wrapping. Runs must not overlap, or shared
    // bytes would be taken off twice.
    count -= end > first ? end - first : 0;
  }
  return count;
}

TEST(AlignedRuns, RelinkedAndMovedCodeLinesUpAndFreshBytesDoNot) {
  const std::string old_code = testing::noise(256 << 10, 1);
  // New: the first 64 KiB relinked in place, 32 KiB of fresh bytes, then the rest of the old
  // code moved back by 32 KiB.
  const std::string fresh = testing::noise(32 << 10, 2);
  // Layout of the new code: relinked bytes in 0 to 64 KiB, fresh ones in 64 to 96 KiB, then the
  // remaining 192 KiB of old code, 288 KiB in all.
  const std::string new_code = testing::relinked(old_code.substr(0, 64 << 10), 0, 64 << 10) +
                               fresh + old_code.substr(64 << 10);
  const auto runs = find_aligned_runs(bytes_of(new_code), bytes_of(old_code));

  ASSERT_FALSE(runs.empty());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_GE(runs[i].length, MIN_ALIGNED_RUN_BYTES);
    if (i > 0) {
      EXPECT_GE(runs[i].start, runs[i - 1].start + runs[i - 1].length) << "runs overlap";
    }
  }
  // The 64 bytes of slack in these three checks let a run begin or end slightly off the true
  // boundary.
  EXPECT_LE(uncovered(runs, 0, 64 << 10), 64u) << "the relinked code";
  EXPECT_GE(uncovered(runs, 64 << 10, 96 << 10), (32u << 10) - 64) << "the fresh bytes";
  EXPECT_LE(uncovered(runs, 96 << 10, new_code.size()), 64u) << "the moved code";
  // The byte at 96 KiB in the new code sits at 64 KiB in the window, so the offset is 32 KiB below
  // the start and the unsigned difference wraps to 2^32 - 32768.
  EXPECT_EQ(runs.back().window_offset - runs.back().start, static_cast<std::uint32_t>(-(32 << 10)));

  // Along the runs only the moved address fields are left, and the bytes come back exactly.
  auto bytes = copy_of(new_code);
  subtract_aligned_runs(bytes, bytes_of(old_code), runs);
  const auto left = std::ranges::count_if(bytes.begin(), bytes.begin() + (64 << 10),
                                          [](std::uint8_t b) { return b != 0; });
  // A byte equal to its window byte becomes zero, so fewer than 8192 of these 65536 may stay
  // nonzero.
  EXPECT_LT(left, (64 << 10) / 8);
  add_aligned_runs(bytes, bytes_of(old_code), runs);
  EXPECT_EQ(bytes, copy_of(new_code));
}

TEST(AlignedRuns, NothingLinesUpWithAWindowTooSmallOrUnrelated) {
  // A window of five bytes cannot hold even the shortest run.
  EXPECT_TRUE(find_aligned_runs(bytes_of(testing::noise(4096, 3)), bytes_of("short")).empty());
  EXPECT_TRUE(
      find_aligned_runs(bytes_of(testing::noise(1 << 20, 4)), bytes_of(testing::noise(1 << 20, 5)))
          .empty());
}

TEST(AlignedRuns, StoredListRoundTripsAndIsChecked) {
  // The limits used below are exact: the first run ends at 5000 + 100 = 5100 in the window and the
  // last at 300 + 700 = 1000 in the output. Starts ascend, but window offsets may jump back, and a
  // length of 64 is accepted.
  const std::vector<AlignedRun> runs = {{10, 100, 5000}, {200, 64, 0}, {300, 700, 300}};
  auto stored = encode_aligned_runs(runs);
  auto read = decode_aligned_runs(stored, 1000, 5100);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ((*read)[i].start, runs[i].start);
    EXPECT_EQ((*read)[i].length, runs[i].length);
    EXPECT_EQ((*read)[i].window_offset, runs[i].window_offset);
  }

  struct Case {
    const char* name;
    std::vector<std::uint8_t> stored;
    std::uint64_t output_bytes;
    std::uint64_t window_bytes;
    const char* message;
  };
  auto truncated = stored;
  truncated.pop_back();
  // One byte less in either limit refuses the list that was just accepted, and a length of 63 is
  // one too short.
  const Case cases[] = {
      {"cut short", truncated, 1000, 5100, "run list has the wrong size"},
      {"empty", {}, 1000, 5100, "run list has the wrong size"},
      {"past the output", stored, 999, 5100, "outside its output or window"},
      {"past the window", stored, 1000, 5099, "outside its output or window"},
      {"too short", encode_aligned_runs(std::vector<AlignedRun>{{0, 63, 0}}), 1000, 5100,
       "shorter than allowed"},
      {"huge gap", encode_aligned_runs(std::vector<AlignedRun>{{0xffffff00u, 64, 0}}), 1000, 5100,
       "outside its output or window"},
  };
  for (const Case& c : cases) {
    auto refused = decode_aligned_runs(c.stored, c.output_bytes, c.window_bytes);
    ASSERT_FALSE(refused) << c.name;
    // Matching the message shows that each list is refused for its own reason, not by an earlier
    // check.
    EXPECT_NE(refused.error().text().find(c.message), std::string::npos)
        << c.name << ": " << refused.error().text();
  }
}

}  // namespace
}  // namespace brimhold::engine
