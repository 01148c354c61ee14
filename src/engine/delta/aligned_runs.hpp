#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace brimhold::engine {

// A stretch of a delta frame's output that lines up with a stretch of its old-file window: the
// two are mostly the same bytes, and where they differ the differences tend to repeat (an
// address field moved by the same amount all through relinked code). A frame of format 3 stores
// the output minus the window's bytes along each run, which compresses far better than the
// scattered literals the changes would otherwise cost.
struct AlignedRun {
  std::uint32_t start = 0;          // offset in the frame's output
  std::uint32_t length = 0;         // at least MIN_ALIGNED_RUN_BYTES
  std::uint32_t window_offset = 0;  // offset in the window
};

inline constexpr std::uint32_t MIN_ALIGNED_RUN_BYTES = 64;

// Runs where `frame` lines up with `window`, in order and apart. Any choice of runs is a valid
// frame; this one follows an alignment for as long as it matches at least as many bytes as it
// misses, the rule that keeps the differences cheap.
std::vector<AlignedRun> find_aligned_runs(std::span<const std::uint8_t> frame,
                                          std::span<const std::uint8_t> window);

// Turns output bytes into differences along the runs, and back.
void subtract_aligned_runs(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> window,
                           std::span<const AlignedRun> runs);
void add_aligned_runs(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> window,
                      std::span<const AlignedRun> runs);
// Adds back only the parts of the runs that fall in bytes [begin, end): a frame's output can be
// finished piece by piece, in order.
void add_aligned_runs_between(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> window,
                              std::span<const AlignedRun> runs, std::size_t begin, std::size_t end);

// The run list as stored: u32 count, then per run u32 gap from the previous run's end, u32
// length, u32 window offset.
std::vector<std::uint8_t> encode_aligned_runs(std::span<const AlignedRun> runs);
// Reads a run list and checks that every run is long enough, follows the one before, and lies
// inside both the output and the window.
Result<std::vector<AlignedRun>> decode_aligned_runs(std::span<const std::uint8_t> bytes,
                                                    std::uint64_t output_bytes,
                                                    std::uint64_t window_bytes);
// The largest run list a frame of `output_bytes` can need.
std::uint64_t max_aligned_runs_bytes(std::uint64_t output_bytes);

}  // namespace brimhold::engine
