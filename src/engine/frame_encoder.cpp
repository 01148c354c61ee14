#define ZSTD_STATIC_LINKING_ONLY
#include "engine/frame_encoder.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <bit>

namespace brimhold::engine {
namespace {

// Deltas whose old window and output together stay within this get the optimal parser; larger
// ones a lazy parser, which is many times faster on them for a few percent of size.
constexpr std::uint64_t SMALL_DELTA_BYTES = 32ULL << 20;
constexpr int MAX_WINDOW_LOG = 27;
// Table sizes of the delta parsers: they bound an encoder's memory (about 96 MiB for the optimal
// parser, 128 MiB for the lazy one), since several encoders run at once.
constexpr int BT_CHAIN_LOG = 24;
constexpr int BT_HASH_LOG = 23;
constexpr int LAZY_TABLE_LOG = 24;
constexpr int WHOLE_FRAME_WINDOW_LEVEL = 10;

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

FrameEncoder::FrameEncoder(int level) : level_(level), context_(ZSTD_createCCtx()) {
  if (!context_) {
    throw std::bad_alloc();
  }
}

FrameEncoder::~FrameEncoder() = default;
FrameEncoder::FrameEncoder(FrameEncoder&&) noexcept = default;
FrameEncoder& FrameEncoder::operator=(FrameEncoder&&) noexcept = default;

Status FrameEncoder::configure(std::size_t input_bytes, std::size_t dictionary_bytes) {
  ZSTD_CCtx* c = context_.get();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  std::vector<std::pair<ZSTD_cParameter, int>> settings = {
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_contentSizeFlag, 1},
      {ZSTD_c_stableInBuffer, 1},
  };
  if (dictionary_bytes == 0) {
    settings.push_back({ZSTD_c_compressionLevel, level_});
    // The slow levels look back over the whole frame; the fast ones keep zstd's own settings,
    // which are what makes them fast.
    if (level_ >= WHOLE_FRAME_WINDOW_LEVEL) {
      const int window = window_log_for(input_bytes, MAX_WINDOW_LOG);
      settings.push_back({ZSTD_c_windowLog, window});
      if (window > 23) {
        settings.push_back({ZSTD_c_enableLongDistanceMatching, 1});
      }
    }
  } else {
    const std::uint64_t reach = std::uint64_t{input_bytes} + dictionary_bytes;
    const int window = window_log_for(reach, MAX_WINDOW_LOG);
    settings.push_back({ZSTD_c_windowLog, window});
    settings.push_back({ZSTD_c_enableLongDistanceMatching, 1});
    if (reach <= SMALL_DELTA_BYTES) {
      settings.insert(settings.end(), {{ZSTD_c_strategy, ZSTD_btultra},
                                       {ZSTD_c_chainLog, std::min(window + 1, BT_CHAIN_LOG)},
                                       {ZSTD_c_hashLog, std::min(window, BT_HASH_LOG)},
                                       {ZSTD_c_searchLog, 5},
                                       {ZSTD_c_minMatch, 4},
                                       {ZSTD_c_targetLength, 256}});
    } else {
      settings.insert(settings.end(), {{ZSTD_c_strategy, ZSTD_lazy2},
                                       {ZSTD_c_chainLog, std::min(window, LAZY_TABLE_LOG)},
                                       {ZSTD_c_hashLog, std::min(window, LAZY_TABLE_LOG)},
                                       {ZSTD_c_searchLog, 5},
                                       {ZSTD_c_minMatch, 5},
                                       {ZSTD_c_targetLength, 32}});
    }
  }
  for (const auto& [parameter, value] : settings) {
    if (std::size_t r = ZSTD_CCtx_setParameter(c, parameter, value); ZSTD_isError(r)) {
      return fail(zstd_failure(r));
    }
  }
  if (std::size_t r = ZSTD_CCtx_setPledgedSrcSize(c, input_bytes); ZSTD_isError(r)) {
    return fail(zstd_failure(r));
  }
  return {};
}

Status FrameEncoder::encode(std::span<const std::uint8_t> input,
                            std::span<const std::uint8_t> dictionary,
                            std::vector<std::uint8_t>& out) {
  if (auto configured = configure(input.size(), dictionary.size()); !configured) {
    return configured;
  }
  ZSTD_CCtx* c = context_.get();
  if (!dictionary.empty()) {
    if (std::size_t r = ZSTD_CCtx_refPrefix(c, dictionary.data(), dictionary.size());
        ZSTD_isError(r)) {
      return fail(zstd_failure(r));
    }
  }
  // Room for the worst case, so that one call finishes the frame.
  out.resize(ZSTD_compressBound(input.size()));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer put{out.data(), out.size(), 0};
  const std::size_t remaining = ZSTD_compressStream2(c, &put, &in, ZSTD_e_end);
  if (ZSTD_isError(remaining)) {
    return fail(zstd_failure(remaining));
  }
  if (remaining != 0) {
    return fail("Compress: the frame did not fit its bound");
  }
  out.resize(put.pos);
  return {};
}

}  // namespace brimhold::engine
