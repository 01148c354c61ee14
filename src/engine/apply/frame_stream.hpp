#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/apply/frame_pool.hpp"
#include "engine/delta/frame_decoder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// The frames of one file, made on worker threads and taken on the calling thread in order, each
// piece by piece as its bytes become final: the calling thread reads a frame while it is still
// being decoded, so nothing waits for a whole frame before the reading can begin.
struct FrameJobs {
  std::size_t count = 0;
  unsigned threads = 1;  // at most this many frames are in hand at once, one per thread
  std::function<std::size_t(std::size_t job)> output_bytes;
  // On a worker: decodes frame `job` into `output`, telling `final` as its first bytes become
  // final.
  std::function<Status(unsigned worker, std::size_t job, std::span<std::uint8_t> output,
                       const FrameDecoder::FinalBytes& final)>
      decode;
  // On the worker that decoded it, once it is decoded, in frame order: writes frame `job` out.
  std::function<Status(std::size_t job, std::span<const std::uint8_t> output)> write;
  // On the calling thread, in frame order: the next final bytes of frame `job`.
  std::function<void(std::size_t job, std::span<const std::uint8_t> bytes)> take;
  // On the calling thread, once frame `job` is taken whole and written.
  std::function<Status(std::size_t job)> finished;
};

// Runs the jobs with buffers from `pool`. The first failure, in frame order, stops the run (no
// new frame starts, the frames in hand are finished) and is returned.
Status stream_frames(FramePool& pool, const FrameJobs& jobs);

}  // namespace brimhold::engine
