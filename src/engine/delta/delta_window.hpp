#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Chooses, for each frame of a changed file, the window of its old version the frame's delta
// refers to: the part of the old file where most of the frame's content is found again.
//
// Both files are cut into content-defined anchors (points where a rolling hash of the last 64
// bytes has its low bits clear, so the same content gives the same anchors wherever it sits).
// The old file's anchors are indexed once; a frame's anchors are looked up in that index and
// the window is placed over the densest cluster of the old positions found. Content that moved
// or shifted is followed; a frame with nothing in common falls back to the proportional place.
class DeltaWindowFinder {
 public:
  // Reads the old file (open, `old_size` bytes) once, through a small buffer.
  static Result<DeltaWindowFinder> index_old_file(const platform::File& file,
                                                  std::uint64_t old_size,
                                                  std::uint64_t window_bytes);

  // The window [offset, offset + bytes) of the old file for the new file's bytes `frame`, which
  // start at `frame_start` in a new file of `new_size` bytes.
  std::pair<std::uint64_t, std::uint64_t> window_for(std::span<const std::uint8_t> frame,
                                                     std::uint64_t frame_start,
                                                     std::uint64_t new_size) const;

 private:
  struct Anchor {
    std::uint64_t hash;
    std::uint64_t offset;
  };

  std::uint64_t old_size_ = 0;
  std::uint64_t window_bytes_ = 0;
  std::uint64_t mask_ = 0;
  std::vector<Anchor> anchors_;  // sorted by hash
};

}  // namespace brimhold::engine
