#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/delta/aligned_runs.hpp"
#include "engine/delta/patch_effort.hpp"
#include "platform/large_buffer.hpp"
#include "support/error.hpp"

struct ZSTD_CCtx_s;

namespace brimhold::engine {

// Compresses one frame at a time with zstd. The same input, dictionary and level always give the
// same bytes, whichever encoder (or thread) makes them.
class FrameEncoder {
 public:
  // `level` is the zstd level for frames without a dictionary; delta frames use settings of
  // their own, tuned for finding an old file's content again, at `effort`. `compact` frames (the
  // layout of format 4) are magicless, carry no content checksum, and give a delta frame's run
  // list size as a LEB128 number.
  explicit FrameEncoder(int level, PatchEffort effort = PatchEffort::Fast, bool compact = false);
  ~FrameEncoder();
  FrameEncoder(FrameEncoder&&) noexcept;
  FrameEncoder& operator=(FrameEncoder&&) noexcept;

  // The level of the frames made from now on.
  void set_level(int level) { level_ = level; }

  // Compresses `input` as one frame, with `dictionary` (may be empty) as its prefix, into `out`
  // (replacing its content).
  Status encode(std::span<const std::uint8_t> input, std::span<const std::uint8_t> dictionary,
                std::vector<std::uint8_t>& out);

  // A delta frame with aligned runs (format 3 and later): the size of the run list's zstd frame
  // (0 for no runs), that frame, then the zstd frame of `input` minus the window along the runs.
  // `input` is changed while it works and given back as it was. At PatchEffort::Max, and for the
  // `small_files` of a frame group at either effort, the differences also refer to the window,
  // and a small frame without runs is kept when that is smaller.
  Status encode_with_aligned_runs(std::span<std::uint8_t> input,
                                  std::span<const std::uint8_t> window,
                                  std::vector<std::uint8_t>& out, bool small_files = false);

 private:
  struct ContextFree {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  static std::unique_ptr<ZSTD_CCtx_s, ContextFree> new_context();
  // How a frame is compressed: at the level, as a delta against a prefix, or as the
  // differences left once aligned runs are taken out.
  enum class Settings { Level, Delta, Differences };
  Status configure(std::size_t input_bytes, std::size_t dictionary_bytes, Settings settings);
  Status compress(std::span<const std::uint8_t> input, std::span<const std::uint8_t> dictionary,
                  Settings settings, std::vector<std::uint8_t>& out);
  Result<std::vector<std::uint8_t>> compress_run_list(std::span<const AlignedRun> runs);
  // The frame of `input` with `runs` taken out: run list, then the differences.
  Status encode_runs_and_differences(std::span<std::uint8_t> input,
                                     std::span<const std::uint8_t> window,
                                     std::span<const AlignedRun> runs, bool against_window,
                                     std::vector<std::uint8_t>& out);

  int level_;
  PatchEffort effort_;
  bool compact_;
  std::unique_ptr<ZSTD_CCtx_s, ContextFree> context_;
  // Room for the largest frame made so far at its worst, reused frame after frame.
  platform::LargeBuffer output_;
};

}  // namespace brimhold::engine
