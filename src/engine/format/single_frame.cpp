/*
 * Compresses a buffer into one zstd frame and decodes such a frame under strict bounds. Decoding
 * checks the frame header first, sizes the output from it, then feeds zstd piece by piece while
 * counting bytes read and produced, and both counts must come out exact. It works in the caller's
 * context, while encoding creates its own. `magicless` must be the same on both sides. The define
 * has to precede zstd.h, which otherwise hides the header parser and block calls used here.
 */
#define ZSTD_STATIC_LINKING_ONLY
#include "engine/format/single_frame.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <memory>

namespace brimhold::engine {
namespace {

struct CompressorFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

Status decode_single_frame(ZSTD_DCtx_s* context, std::span<const std::uint8_t> frame,
                           std::uint64_t most_bytes, bool magicless, std::string_view what,
                           std::vector<std::uint8_t>& out) {
  const auto format = magicless ? ZSTD_f_zstd1_magicless : ZSTD_f_zstd1;
  const auto not_one_frame = [&] {
    return fail(fmt::format("{} is not one frame of its size", what));
  };
  ZSTD_frameHeader header{};
  const std::size_t parsed =
      ZSTD_getFrameHeader_advanced(&header, frame.data(), frame.size(), format);
  // A nonzero `parsed` that is no error means the header itself is cut short. Skippable frames are
  // refused by their type.
  if (ZSTD_isError(parsed) || parsed != 0 || header.frameType != ZSTD_frame ||
      header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || header.frameContentSize > most_bytes ||
      header.dictID != 0) {
    return not_one_frame();
  }
  out.resize(static_cast<std::size_t>(header.frameContentSize));
  // zstd accepts a parameter change only between sessions, so a session left over from an earlier
  // decode is ended first.
  ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
  std::size_t result = ZSTD_DCtx_setParameter(context, ZSTD_d_format, format);
  if (!ZSTD_isError(result)) {
    result = ZSTD_decompressBegin(context);
  }
  // Block by block, so that the frame's end is where zstd says it is.
  std::size_t read = 0;
  std::size_t produced = 0;
  while (!ZSTD_isError(result)) {
    const std::size_t wanted = ZSTD_nextSrcSizeToDecompress(context);
    if (wanted == 0) {
      break;
    }
    if (wanted > frame.size() - read) {
      return not_one_frame();
    }
    // Each piece is written directly after the last, because later blocks copy from earlier output
    // in place. Header pieces produce 0 bytes.
    result = ZSTD_decompressContinue(context, out.data() + produced, out.size() - produced,
                                     frame.data() + read, wanted);
    if (!ZSTD_isError(result)) {
      read += wanted;
      produced += result;
    }
  }
  if (ZSTD_isError(result)) {
    return fail(fmt::format("{} does not decode: {}", what, ZSTD_getErrorName(result)));
  }
  // If a frame ends after 90 of 100 bytes, the loop stops with `read` at 90 and the extra 10 are
  // refused here.
  if (read != frame.size()) {
    return not_one_frame();
  }
  if (produced != out.size()) {
    return fail(fmt::format("{} is shorter than it declares", what));
  }
  return {};
}

Result<std::vector<std::uint8_t>> encode_single_frame(std::span<const std::uint8_t> input,
                                                      int level, bool magicless) {
  std::unique_ptr<ZSTD_CCtx, CompressorFree> context(ZSTD_createCCtx());
  if (!context) {
    throw std::bad_alloc();
  }
  ZSTD_CCtx* c = context.get();
  std::size_t result = ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(result)) {
    result =
        ZSTD_CCtx_setParameter(c, ZSTD_c_format, magicless ? ZSTD_f_zstd1_magicless : ZSTD_f_zstd1);
  }
  std::vector<std::uint8_t> out(ZSTD_compressBound(input.size()));
  // Compression is skipped after a failed setting, as it would overwrite the error held in
  // `result`.
  if (!ZSTD_isError(result)) {
    result = ZSTD_compress2(c, out.data(), out.size(), input.data(), input.size());
  }
  if (ZSTD_isError(result)) {
    return fail(fmt::format("Compress: {}", ZSTD_getErrorName(result)));
  }
  out.resize(result);
  return out;
}

}  // namespace brimhold::engine
