// The stream a file's frames are made through: each frame is taken on the calling thread in
// order, piece by piece while it is still being decoded, and written out in order on the
// workers; a failure of a decode, a write or the caller's own step ends the run with that
// failure, whatever the other workers are doing.

#include "engine/apply/frame_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace brimhold::engine {
namespace {

constexpr std::size_t FRAMES = 12;
constexpr std::size_t FRAME_BYTES = 3 * FrameDecoder::FINAL_BYTES_STEP / 2;

std::uint8_t byte_of(std::size_t job, std::size_t at) {
  return static_cast<std::uint8_t>(job * 31 + at / 4096);
}

struct Streamed {
  Status status;
  std::string taken;  // "frame:bytes" per piece taken, in order
  std::vector<std::size_t> written;
  std::vector<std::size_t> finished;
  bool bytes_right = true;
};

// Runs the stream; frame `failing` fails at `where` ("decode", "write" or "finished").
Streamed stream(unsigned threads, std::string_view where = "", std::size_t failing = FRAMES) {
  FramePool pool(FRAME_BYTES);
  Streamed run;
  std::mutex mutex;
  FrameJobs jobs;
  jobs.count = FRAMES;
  jobs.threads = threads;
  jobs.output_bytes = [](std::size_t) { return FRAME_BYTES; };
  jobs.decode = [&](unsigned, std::size_t job, std::span<std::uint8_t> output,
                    const FrameDecoder::FinalBytes& final) -> Status {
    // In two pieces, as a decoder tells them.
    for (std::size_t at = 0; at < output.size(); ++at) {
      output[at] = byte_of(job, at);
      if (at + 1 == FrameDecoder::FINAL_BYTES_STEP) {
        final(at + 1);
      }
    }
    if (where == "decode" && job == failing) {
      return fail("decode failed");
    }
    final(output.size());
    return {};
  };
  jobs.write = [&](std::size_t job, std::span<const std::uint8_t>) -> Status {
    if (where == "write" && job == failing) {
      return fail("write failed");
    }
    const std::lock_guard lock(mutex);
    run.written.push_back(job);
    return {};
  };
  std::size_t at_in_frame = 0;
  jobs.take = [&](std::size_t job, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      run.bytes_right = run.bytes_right && bytes[i] == byte_of(job, at_in_frame + i);
    }
    at_in_frame = (at_in_frame + bytes.size()) % FRAME_BYTES;
    run.taken += std::to_string(job) + ":" + std::to_string(bytes.size()) + " ";
  };
  jobs.finished = [&](std::size_t job) -> Status {
    if (where == "finished" && job == failing) {
      return fail("finished failed");
    }
    run.finished.push_back(job);
    return {};
  };
  run.status = stream_frames(pool, jobs);
  return run;
}

TEST(FrameStream, FramesAreTakenInOrderAsTheyBecomeFinalAndWrittenInOrder) {
  for (const unsigned threads : {1U, 2U, 3U}) {
    SCOPED_TRACE(threads);
    const Streamed run = stream(threads);
    ASSERT_TRUE(run.status) << run.status.error().text();
    EXPECT_TRUE(run.bytes_right);
    std::vector<std::size_t> all(FRAMES);
    for (std::size_t job = 0; job < FRAMES; ++job) {
      all[job] = job;
    }
    EXPECT_EQ(run.written, all);
    EXPECT_EQ(run.finished, all);
    // Each frame's bytes arrive whole, in order, in one piece or more.
    std::size_t total = 0;
    for (std::size_t at = 0; (at = run.taken.find(':', at)) != std::string::npos; ++at) {
      total += std::stoul(run.taken.substr(at + 1));
    }
    EXPECT_EQ(total, FRAMES * FRAME_BYTES);
  }
}

TEST(FrameStream, AFailureAnywhereEndsTheRunWithIt) {
  for (const std::string_view where : {"decode", "write", "finished"}) {
    for (const unsigned threads : {2U, 3U}) {
      SCOPED_TRACE(std::string(where) + " on " + std::to_string(threads) + " threads");
      const Streamed run = stream(threads, where, 5);
      ASSERT_FALSE(run.status);
      EXPECT_EQ(run.status.error().text(), std::string(where) + " failed");
      // Nothing after the failing frame is called finished.
      EXPECT_EQ(run.finished.size(), 5U);
    }
  }
}

}  // namespace
}  // namespace brimhold::engine
