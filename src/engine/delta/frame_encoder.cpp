#define ZSTD_STATIC_LINKING_ONLY
#include "engine/delta/frame_encoder.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <bit>

#include "engine/format/byte_codec.hpp"
#include "engine/format/single_frame.hpp"

namespace brimhold::engine {
namespace {

// Deltas whose old window and output together stay within this get the optimal parser; larger
// ones a double-fast parser behind long-distance matching, which finds the long runs of old
// content: measured on a 208 MiB archive update it was three times faster than a lazy parser
// with tables four times as large, for 5% more patch bytes, and on a 12 MiB executable nine
// times faster than the optimal parser, for 16% more (the whole update: 13% less time, 0.7%
// more bytes).
constexpr std::uint64_t SMALL_DELTA_BYTES = 16ULL << 20;
constexpr int MAX_WINDOW_LOG = 27;
// Table sizes of the delta parsers: they bound an encoder's memory (about 48 MiB for the optimal
// parser, 24 MiB for the double-fast one), since several encoders run at once. Larger optimal
// parser tables made the same patches.
constexpr int BT_CHAIN_LOG = 23;
constexpr int BT_HASH_LOG = 22;
constexpr int DFAST_HASH_LOG = 22;
constexpr int DFAST_CHAIN_LOG = 20;
constexpr int WHOLE_FRAME_WINDOW_LEVEL = 10;
// The differences left once aligned runs are taken out of a delta frame are mostly zeros where
// the old file lines up and fresh content elsewhere: the optimal parser over the frame alone,
// without the window as prefix, whose loading into the parser's tables was most of a delta's
// cost. Tables of 2^21 and 2^20 made patches 0.07% larger than 2^23 and 2^22, in 48 MiB less
// memory for two encoders.
constexpr int DIFFERENCES_CHAIN_LOG = 21;
constexpr int DIFFERENCES_HASH_LOG = 20;
constexpr int RUN_LIST_LEVEL = 19;
// PatchEffort::Max: zstd's strongest parser over every delta, differences included, which then
// refer to the window too. Its tables are the largest that keep two encoders (the most that
// run at this effort) with their frames, windows and old-file indexes within 1 GiB.
constexpr int MAX_EFFORT_CHAIN_LOG = 25;
constexpr int MAX_EFFORT_HASH_LOG = 24;
constexpr int MAX_EFFORT_SEARCH_LOG = 7;
constexpr int MAX_EFFORT_TARGET_LENGTH = 999;

int window_log_for(std::uint64_t bytes, int most) {
  const int log = bytes <= 1 ? 10 : static_cast<int>(std::bit_width(bytes - 1));
  return std::clamp(log, 10, most);
}

Error zstd_failure(std::size_t code) {
  return Error(fmt::format("Compress: {}", ZSTD_getErrorName(code)));
}

}  // namespace

void FrameEncoder::ContextFree::operator()(ZSTD_CCtx_s* context) const {
  ZSTD_freeCCtx(context);
}

FrameEncoder::FrameEncoder(int level, PatchEffort effort, bool compact)
    : level_(level), effort_(effort), compact_(compact), context_(new_context()) {}

std::unique_ptr<ZSTD_CCtx_s, FrameEncoder::ContextFree> FrameEncoder::new_context() {
  std::unique_ptr<ZSTD_CCtx_s, ContextFree> context(ZSTD_createCCtx());
  if (!context) {
    throw std::bad_alloc();
  }
  return context;
}

FrameEncoder::~FrameEncoder() = default;
FrameEncoder::FrameEncoder(FrameEncoder&&) noexcept = default;
FrameEncoder& FrameEncoder::operator=(FrameEncoder&&) noexcept = default;

Status FrameEncoder::configure(std::size_t input_bytes, std::size_t dictionary_bytes,
                               Settings settings) {
  ZSTD_CCtx* c = context_.get();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  std::size_t failure = 0;
  auto set = [&](ZSTD_cParameter parameter, int value) {
    if (const std::size_t r = ZSTD_CCtx_setParameter(c, parameter, value);
        ZSTD_isError(r) && failure == 0) {
      failure = r;
    }
  };
  set(ZSTD_c_checksumFlag, compact_ ? 0 : 1);
  set(ZSTD_c_contentSizeFlag, 1);
  if (compact_) {
    set(ZSTD_c_format, ZSTD_f_zstd1_magicless);
  }
  set(ZSTD_c_stableInBuffer, 1);
  // zstd's optimal parser with tables of at most these sizes.
  auto optimal_parser = [&](int window, int chain_log, int hash_log) {
    set(ZSTD_c_strategy, ZSTD_btultra);
    set(ZSTD_c_chainLog, std::min(window + 1, chain_log));
    set(ZSTD_c_hashLog, std::min(window, hash_log));
    set(ZSTD_c_searchLog, 5);
    set(ZSTD_c_minMatch, 4);
    set(ZSTD_c_targetLength, 256);
  };
  auto strongest_parser = [&](int window) {
    set(ZSTD_c_strategy, ZSTD_btultra2);
    set(ZSTD_c_chainLog, std::min(window + 1, MAX_EFFORT_CHAIN_LOG));
    set(ZSTD_c_hashLog, std::min(window, MAX_EFFORT_HASH_LOG));
    set(ZSTD_c_searchLog, MAX_EFFORT_SEARCH_LOG);
    set(ZSTD_c_minMatch, 3);
    set(ZSTD_c_targetLength, MAX_EFFORT_TARGET_LENGTH);
  };
  if (settings != Settings::Level && effort_ == PatchEffort::Max) {
    const int window =
        window_log_for(std::uint64_t{input_bytes} + dictionary_bytes, MAX_WINDOW_LOG);
    set(ZSTD_c_windowLog, window);
    set(ZSTD_c_enableLongDistanceMatching, 1);
    strongest_parser(window);
  } else if (settings == Settings::Differences) {
    // The differences alone, or (the small files of a frame group) against their window: the
    // same tables either way, so that a group costs no more memory than a delta.
    const int window =
        window_log_for(std::uint64_t{input_bytes} + dictionary_bytes, MAX_WINDOW_LOG);
    set(ZSTD_c_windowLog, window);
    optimal_parser(window, DIFFERENCES_CHAIN_LOG, DIFFERENCES_HASH_LOG);
  } else if (settings == Settings::Level) {
    set(ZSTD_c_compressionLevel, level_);
    // The slow levels look back over the whole frame; the fast ones keep zstd's own settings,
    // which are what makes them fast.
    if (level_ >= WHOLE_FRAME_WINDOW_LEVEL) {
      const int window = window_log_for(input_bytes, MAX_WINDOW_LOG);
      set(ZSTD_c_windowLog, window);
      if (window > 23) {
        set(ZSTD_c_enableLongDistanceMatching, 1);
      }
    }
  } else {
    const std::uint64_t reach = std::uint64_t{input_bytes} + dictionary_bytes;
    const int window = window_log_for(reach, MAX_WINDOW_LOG);
    set(ZSTD_c_windowLog, window);
    set(ZSTD_c_enableLongDistanceMatching, 1);
    if (reach <= SMALL_DELTA_BYTES) {
      optimal_parser(window, BT_CHAIN_LOG, BT_HASH_LOG);
    } else {
      set(ZSTD_c_strategy, ZSTD_dfast);
      set(ZSTD_c_chainLog, std::min(window, DFAST_CHAIN_LOG));
      set(ZSTD_c_hashLog, std::min(window, DFAST_HASH_LOG));
      set(ZSTD_c_minMatch, 5);
    }
  }
  if (failure == 0) {
    failure = ZSTD_CCtx_setPledgedSrcSize(c, input_bytes);
  }
  if (ZSTD_isError(failure)) {
    return fail(zstd_failure(failure));
  }
  return {};
}

Status FrameEncoder::encode(std::span<const std::uint8_t> input,
                            std::span<const std::uint8_t> dictionary,
                            std::vector<std::uint8_t>& out) {
  return compress(input, dictionary, dictionary.empty() ? Settings::Level : Settings::Delta, out);
}

Status FrameEncoder::encode_with_aligned_runs(std::span<std::uint8_t> input,
                                              std::span<const std::uint8_t> window,
                                              std::vector<std::uint8_t>& out, bool small_files) {
  const bool against_window = effort_ == PatchEffort::Max || small_files;
  const std::vector<AlignedRun> runs = find_aligned_runs(input, window);
  if (auto made = encode_runs_and_differences(input, window, runs, against_window, out); !made) {
    return made;
  }
  if (!against_window || runs.empty() ||
      std::uint64_t{input.size()} + window.size() > SMALL_DELTA_BYTES) {
    return {};
  }
  // A small frame is made without runs too, and kept so when that is smaller: the parser alone
  // often does better where few bytes changed (4% less on a security update of 3,500 small
  // source files), and a large frame would take twice as long for a few bytes.
  std::vector<std::uint8_t> without_runs;
  if (auto made = encode_runs_and_differences(input, window, {}, true, without_runs); !made) {
    return made;
  }
  if (without_runs.size() < out.size()) {
    out = std::move(without_runs);
  }
  if (small_files && effort_ == PatchEffort::Max) {
    // A frame group is small: it is also made as the fast effort makes it, whose parser now and
    // then does better on a few changed lines, so that a group at max is never the larger.
    std::vector<std::uint8_t> fast;
    effort_ = PatchEffort::Fast;
    Status made = encode_with_aligned_runs(input, window, fast, true);
    effort_ = PatchEffort::Max;
    if (!made) {
      return made;
    }
    if (fast.size() < out.size()) {
      out = std::move(fast);
    }
  }
  return {};
}

Status FrameEncoder::encode_runs_and_differences(std::span<std::uint8_t> input,
                                                 std::span<const std::uint8_t> window,
                                                 std::span<const AlignedRun> runs,
                                                 bool against_window,
                                                 std::vector<std::uint8_t>& out) {
  auto run_list = compress_run_list(runs);
  if (!run_list) {
    return fail(run_list.error());
  }
  subtract_aligned_runs(input, window, runs);
  // At the fast effort the differences of a large frame stand alone: loading the window into the
  // parser's tables was most of a delta's cost.
  Status compressed = compress(input, against_window ? window : std::span<const std::uint8_t>(),
                               Settings::Differences, out);
  add_aligned_runs(input, window, runs);
  if (!compressed) {
    return compressed;
  }
  ByteWriter head;
  if (compact_) {
    head.varint(run_list->size());
  } else {
    head.u32(static_cast<std::uint32_t>(run_list->size()));
  }
  head.bytes(*run_list);
  out.insert(out.begin(), head.span().begin(), head.span().end());
  return {};
}

Result<std::vector<std::uint8_t>> FrameEncoder::compress_run_list(
    std::span<const AlignedRun> runs) {
  std::vector<std::uint8_t> compressed;
  if (runs.empty()) {
    return compressed;
  }
  const std::vector<std::uint8_t> records = encode_aligned_runs(runs);
  if (compact_) {
    return encode_single_frame(records, RUN_LIST_LEVEL, true);
  }
  compressed.resize(ZSTD_compressBound(records.size()));
  const std::size_t made = ZSTD_compressCCtx(context_.get(), compressed.data(), compressed.size(),
                                             records.data(), records.size(), RUN_LIST_LEVEL);
  if (ZSTD_isError(made)) {
    return fail(zstd_failure(made));
  }
  compressed.resize(made);
  return compressed;
}

Status FrameEncoder::compress(std::span<const std::uint8_t> input,
                              std::span<const std::uint8_t> dictionary, Settings settings,
                              std::vector<std::uint8_t>& out) {
  if (auto configured = configure(input.size(), dictionary.size(), settings); !configured) {
    return configured;
  }
  ZSTD_CCtx* c = context_.get();
  if (!dictionary.empty()) {
    if (std::size_t r = ZSTD_CCtx_refPrefix(c, dictionary.data(), dictionary.size());
        ZSTD_isError(r)) {
      return fail(zstd_failure(r));
    }
  }
  // One pass straight into room for the worst case, so that zstd copies neither the input nor
  // the output through buffers of its own; only the pages the frame fills are touched, and the
  // frame is copied out at its size.
  const std::size_t bound = ZSTD_compressBound(input.size());
  if (output_.size() < bound) {
    output_ = platform::LargeBuffer(bound);
  }
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer put{output_.data(), bound, 0};
  const std::size_t remaining = ZSTD_compressStream2(c, &put, &in, ZSTD_e_end);
  if (ZSTD_isError(remaining)) {
    return fail(zstd_failure(remaining));
  }
  if (remaining != 0) {
    return fail("Compress: the frame is larger than zstd's bound");
  }
  out.assign(output_.data(), output_.data() + put.pos);
  if (settings != Settings::Level) {
    // zstd keeps a context's tables at their largest size: a delta's would stay with this
    // encoder through every later frame. A fresh context gives them back.
    context_ = new_context();
  }
  return {};
}

}  // namespace brimhold::engine
