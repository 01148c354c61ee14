/*
 * Decodes one zstd frame from the package file straight into a mapped output, optionally with a
 * mapped window of an old file as prefix. decode first matches the frame's own header against the
 * index, then feeds the input in small slices, hashing new output and handing pages back as it
 * goes. The define must precede zstd.h, which otherwise hides the frame header functions and the
 * stable output parameter.
 */
#define ZSTD_STATIC_LINKING_ONLY
#include "engine/frame_decoder.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>

#include "engine/file_io.hpp"
#include "engine/package_limits.hpp"

namespace brimhold::engine {
namespace {

constexpr std::size_t INPUT_BUFFER_BYTES = 64 << 10;
// zstd decodes every complete block it is given in one call; small slices of input keep the
// bytes one call touches small, so the page hand-back below stays effective.
constexpr std::size_t FEED_BYTES = 4 << 10;
// Hand pages back after this much output, or after this much input of a delta frame (whose
// matches may touch old pages anywhere in the window).
constexpr std::uint64_t RELEASE_OUTPUT_BYTES = 16 << 20;
constexpr std::uint64_t RELEASE_DELTA_INPUT_BYTES = 256 << 10;

Error zstd_failure(std::size_t code) {
  return Error(fmt::format("Package data is corrupt: {}", ZSTD_getErrorName(code)));
}

}  // namespace

void FrameDecoder::ContextFree::operator()(ZSTD_DCtx_s* context) const {
  ZSTD_freeDCtx(context);
}

// The context and the input buffer are created once and reused by later decode calls.
FrameDecoder::FrameDecoder() : context_(ZSTD_createDCtx()), input_(INPUT_BUFFER_BYTES) {
  if (!context_) {
    throw std::bad_alloc();
  }
}

FrameDecoder::~FrameDecoder() = default;
FrameDecoder::FrameDecoder(FrameDecoder&&) noexcept = default;
FrameDecoder& FrameDecoder::operator=(FrameDecoder&&) noexcept = default;

// Reads only the first bytes of the frame, or all of it if it is shorter than the largest header.
// A result above 0 from ZSTD_getFrameHeader means that more bytes are needed, so such a frame is
// refused too.
Status FrameDecoder::check_frame_header(int package_fd, std::uint64_t data_offset,
                                        std::uint64_t data_bytes, std::uint64_t output_bytes) {
  std::uint8_t bytes[ZSTD_FRAMEHEADERSIZE_MAX] = {};
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, data_bytes));
  if (auto read =
          read_exact_at(package_fd, data_offset, std::span(bytes, length), "Package is truncated");
      !read) {
    return read;
  }
  ZSTD_frameHeader header{};
  const std::size_t result = ZSTD_getFrameHeader(&header, bytes, length);
  if (ZSTD_isError(result) || result != 0) {
    return fail("Package data is corrupt: invalid frame header");
  }
  // A frame that leaves out its content size reports a special value that no valid output_bytes
  // equals, so it fails here. Requiring the checksum makes zstd verify the content while decoding.
  if (header.frameType != ZSTD_frame || header.frameContentSize != output_bytes ||
      header.windowSize > MAX_FRAME_WINDOW_BYTES || header.dictID != 0 ||
      header.checksumFlag == 0) {
    return fail("Package data is corrupt: the frame header does not match the index");
  }
  return {};
}

// The output mapping's size is the exact size the frame must produce, and an empty dictionary
// means no prefix. The hasher is neither reset nor finished here, so a caller can run several
// frames through it in file order. After a failure it may already hold part of the frame.
Status FrameDecoder::decode(int package_fd, std::uint64_t data_offset, std::uint64_t data_bytes,
                            const FileMapping& output, const FileMapping& dictionary,
                            Sha256& hasher) {
  const auto target = output.bytes();
  if (auto checked = check_frame_header(package_fd, data_offset, data_bytes, target.size());
      !checked) {
    return checked;
  }
  ZSTD_DCtx* context = context_.get();
  // Clears what an earlier call left behind, including after a failure midway; the parameters and
  // prefix have to be set again after it.
  ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 31);
  // zstd writes directly into the target and finds earlier output there for its matches, so `out`
  // must stay the same buffer for the whole frame and its earlier bytes must stay readable.
  ZSTD_DCtx_setParameter(context, ZSTD_d_stableOutBuffer, 1);
  const auto prefix = dictionary.bytes();
  if (!prefix.empty()) {
    // zstd keeps a reference, not a copy, and uses the prefix for the next frame only. The mapping
    // has to outlive the loop.
    if (std::size_t r = ZSTD_DCtx_refPrefix(context, prefix.data(), prefix.size());
        ZSTD_isError(r)) {
      return fail(zstd_failure(r));
    }
  }

  ZSTD_outBuffer out{target.data(), target.size(), 0};
  std::size_t hashed = 0;
  std::uint64_t output_since_release = 0;
  std::uint64_t input_since_release = 0;
  std::uint64_t position = data_offset;
  std::uint64_t left = data_bytes;
  bool finished = false;
  while (left > 0 && !finished) {
    // With 70,000 data bytes the chunks are 65,536 and 4,464 bytes, and the second is fed as
    // slices of 4,096 and 368.
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), left));
    if (auto read = read_exact_at(package_fd, position, std::span(input_.data(), chunk),
                                  "Package is truncated");
        !read) {
      return read;
    }
    position += chunk;
    left -= chunk;
    std::size_t fed = 0;
    while (fed < chunk) {
      const std::size_t slice = std::min(FEED_BYTES, chunk - fed);
      ZSTD_inBuffer in{input_.data() + fed, slice, 0};
      while (in.pos < in.size) {
        const std::size_t before = out.pos;
        const std::size_t consumed_before = in.pos;
        const std::size_t result = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(result)) {
          return fail(zstd_failure(result));
        }
        hasher.update(std::span(target.data() + hashed, out.pos - hashed));
        hashed = out.pos;
        output_since_release += out.pos - before;
        // 0 means the frame is fully decoded and flushed, even if input is left in the slice.
        if (result == 0) {
          finished = true;
          break;
        }
        if (in.pos == consumed_before && out.pos == before) {
          // No progress with input left: the frame wants more room than it declared.
          return fail("Package data is corrupt: a frame produces more than it declares");
        }
      }
      // Counts the bytes consumed, not the slice size, so that leftover input after the end of the
      // frame shows up as fed < chunk below.
      input_since_release += in.pos;
      fed += in.pos;
      if (output_since_release >= RELEASE_OUTPUT_BYTES ||
          (!prefix.empty() && input_since_release >= RELEASE_DELTA_INPUT_BYTES)) {
        output.release_pages();
        dictionary.release_pages();
        output_since_release = 0;
        input_since_release = 0;
      }
      if (finished) {
        if (fed < chunk || left > 0) {
          return fail("Package data is corrupt: bytes follow the end of a frame");
        }
        break;
      }
    }
  }
  output.release_pages();
  dictionary.release_pages();
  if (!finished) {
    return fail("Package data is corrupt: a frame ends early");
  }
  if (out.pos != target.size()) {
    return fail("Package data is corrupt: a frame produces less than it declares");
  }
  return {};
}

}  // namespace brimhold::engine
