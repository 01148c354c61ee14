/*
 * Turns one stored frame at a time back into its output: bytes are read from the package, checked,
 * and fed to zstd block by block, which writes straight into the caller's buffer. decode() resets
 * the input-buffer positions and its helpers then share them, so their order is fixed. With a
 * digest, the whole frame is loaded and verified first, and a run list at its front is consumed
 * before zstd starts; without one, the buffer is refilled from the package as zstd asks for input.
 * Where there are runs, zstd yields differences, and the window is added back only after the last
 * block.
 */
#define ZSTD_STATIC_LINKING_ONLY
#include "engine/delta/frame_decoder.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "engine/files/file_io.hpp"
#include "engine/format/byte_codec.hpp"
#include "engine/format/package_limits.hpp"
#include "engine/format/single_frame.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

// Holds the largest block zstd hands over at once (128 KiB) with room to spare.
constexpr std::size_t INPUT_BUFFER_BYTES = 512 << 10;
Error zstd_failure(std::size_t code) {
  return Error(fmt::format("Package data is corrupt: {}", ZSTD_getErrorName(code)));
}

// Frees only zstd's dictionary object: it is created by reference, so the prefix bytes stay with
// the caller.
struct DictionaryFree {
  void operator()(ZSTD_DDict* dictionary) const { ZSTD_freeDDict(dictionary); }
};

}  // namespace

void FrameDecoder::ContextFree::operator()(ZSTD_DCtx_s* context) const {
  ZSTD_freeDCtx(context);
}

FrameDecoder::FrameDecoder() : context_(ZSTD_createDCtx()), input_(INPUT_BUFFER_BYTES) {
  // zstd reports a failed allocation as null.
  if (!context_) {
    throw std::bad_alloc();
  }
}

FrameDecoder::~FrameDecoder() = default;
FrameDecoder::FrameDecoder(FrameDecoder&&) noexcept = default;
FrameDecoder& FrameDecoder::operator=(FrameDecoder&&) noexcept = default;

Status FrameDecoder::check_frame_header(std::span<const std::uint8_t> first_bytes,
                                        std::uint64_t output_bytes, bool compact) {
  ZSTD_frameHeader header{};
  const std::size_t result =
      ZSTD_getFrameHeader_advanced(&header, first_bytes.data(), first_bytes.size(),
                                   compact ? ZSTD_f_zstd1_magicless : ZSTD_f_zstd1);
  // Zero means the header was parsed whole. A positive result that is no error is the size zstd
  // would need, so data that stops inside the header fails here too.
  if (ZSTD_isError(result) || result != 0) {
    return fail("Package data is corrupt: invalid frame header");
  }
  // A frame that omits its content size fails as well, since zstd then reports a value no real
  // output has. The last condition requires a checksum in the standard layout and forbids one in
  // the compact layout.
  if (header.frameType != ZSTD_frame || header.frameContentSize != output_bytes ||
      header.windowSize > MAX_FRAME_WINDOW_BYTES || header.dictID != 0 ||
      (header.checksumFlag != 0) == compact) {
    return fail("Package data is corrupt: the frame header does not match the index");
  }
  return {};
}

Status FrameDecoder::take_checked_frame(std::uint64_t data_bytes, std::uint64_t largest_bytes,
                                        const Digest& data_sha256) {
  // zstd never needs more than the bound for a frame made in one pass, as every frame of a
  // package is; it also keeps the buffer within a frame's worth of memory whatever the index says.
  if (data_bytes > largest_bytes) {
    return fail("Package data is corrupt: a frame is larger than its output can need");
  }
  // Nothing is buffered yet at this point, so a buffer that is too small can simply be replaced by
  // a larger one.
  const auto length = static_cast<std::size_t>(data_bytes);
  if (input_.size() < length) {
    input_ = platform::LargeBuffer(length);
  }
  const auto frame = std::span(input_.data(), length);
  if (auto read = read_exact_at(*package_, unread_offset_, frame, "Package is truncated"); !read) {
    return read;
  }
  if (sha256(frame) != data_sha256) {
    return fail("Package data is corrupt: a frame does not match its digest");
  }
  // With no unread bytes left, take_input can serve only what was hashed here and never goes back
  // to the package.
  unread_offset_ += data_bytes;
  unread_bytes_ = 0;
  buffered_end_ = length;
  return {};
}

Result<std::vector<AlignedRun>> FrameDecoder::take_aligned_runs(std::uint64_t output_bytes,
                                                                std::uint64_t window_bytes,
                                                                bool compact) {
  // The run list's size: a u32, or in the compact layout a LEB128 number.
  const std::size_t head_room = std::min<std::size_t>(buffered_end_, compact ? 10 : 4);
  ByteReader head(std::span(input_.data(), head_room));
  const std::uint64_t list_bytes = compact ? head.varint() : head.u32();
  if (head.failed()) {
    return fail("Package data is corrupt: a frame has no run list");
  }
  // What the reader did not consume tells how long the size field was: a compact list size of 300
  // takes two LEB128 bytes, so 10 bytes of room leave 8 and the list starts at offset 2.
  const std::size_t head_bytes = head_room - static_cast<std::size_t>(head.remaining());
  // Compared by subtraction, because adding head_bytes to a huge list_bytes could wrap around.
  if (list_bytes > buffered_end_ - head_bytes) {
    return fail("Package data is corrupt: a frame's run list runs past its end");
  }
  buffered_begin_ = head_bytes + static_cast<std::size_t>(list_bytes);
  if (list_bytes == 0) {
    return std::vector<AlignedRun>{};
  }
  const auto list = std::span(input_.data() + head_bytes, static_cast<std::size_t>(list_bytes));
  if (auto decoded =
          decode_single_frame(context_.get(), list, max_aligned_runs_bytes(output_bytes), compact,
                              "Package data is corrupt: a frame's run list", run_list_);
      !decoded) {
    return fail(decoded.error());
  }
  return decode_aligned_runs(run_list_, output_bytes, window_bytes);
}

// The returned pointer holds only until the next call, which may move the buffered bytes or read
// over them.
Result<const std::uint8_t*> FrameDecoder::take_input(std::size_t length) {
  if (buffered_end_ - buffered_begin_ < length) {
    // Past this check both limits on the refill below, free room and unread bytes, cover what is
    // missing, so one read is enough.
    if (length > input_.size() || length - (buffered_end_ - buffered_begin_) > unread_bytes_) {
      return fail("Package data is corrupt: a frame runs past its end");
    }
    // The leftover moves to the front so that the block is contiguous. With 100 bytes left in a
    // 524288-byte buffer and 1 MiB unread, the refill is 524188 bytes.
    std::memmove(input_.data(), input_.data() + buffered_begin_, buffered_end_ - buffered_begin_);
    buffered_end_ -= buffered_begin_;
    buffered_begin_ = 0;
    const auto refill = static_cast<std::size_t>(
        std::min<std::uint64_t>(input_.size() - buffered_end_, unread_bytes_));
    if (auto read =
            read_exact_at(*package_, unread_offset_,
                          std::span(input_.data() + buffered_end_, refill), "Package is truncated");
        !read) {
      return fail(read.error());
    }
    unread_offset_ += refill;
    unread_bytes_ -= refill;
    buffered_end_ += refill;
  }
  const std::uint8_t* bytes = input_.data() + buffered_begin_;
  buffered_begin_ += length;
  return bytes;
}

// A failure can come after part of the target has been written, hashed and announced through
// final_bytes; nothing is rolled back.
Status FrameDecoder::decode(const platform::File& package, std::uint64_t data_offset,
                            std::uint64_t data_bytes, std::span<std::uint8_t> target,
                            std::span<const std::uint8_t> prefix, Sha256* hasher,
                            const Digest* data_sha256, FrameLayout layout,
                            const FinalBytes* final_bytes) {
  const bool with_aligned_runs = layout.aligned_runs;
  package_ = &package;
  unread_offset_ = data_offset;
  unread_bytes_ = data_bytes;
  buffered_begin_ = buffered_end_ = 0;
  std::uint8_t first[ZSTD_FRAMEHEADERSIZE_MAX] = {};
  auto first_bytes =
      std::span(first, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof first, data_bytes)));
  std::vector<AlignedRun> runs;
  // The run list is parsed from the input buffer, which is filled ahead of zstd only on the digest
  // path.
  if (with_aligned_runs && data_sha256 == nullptr) {
    return fail("Package data is corrupt: a frame with a run list has no digest");
  }
  if (data_sha256 != nullptr) {
    // For a 1 MiB output without runs the bound is 1048576 + 4096 = 1052672 bytes. Runs add room
    // for the size field and the compressed list.
    const std::size_t largest =
        ZSTD_compressBound(target.size()) +
        (with_aligned_runs
             ? (layout.compact ? 10 : 4) + ZSTD_compressBound(static_cast<std::size_t>(
                                               max_aligned_runs_bytes(target.size())))
             : 0);
    if (auto taken = take_checked_frame(data_bytes, largest, *data_sha256); !taken) {
      return taken;
    }
    if (with_aligned_runs) {
      auto taken = take_aligned_runs(target.size(), prefix.size(), layout.compact);
      if (!taken) {
        return fail(taken.error());
      }
      runs = std::move(*taken);
    }
    first_bytes = std::span(input_.data() + buffered_begin_,
                            std::min(first_bytes.size(), buffered_end_ - buffered_begin_));
  } else if (auto read = read_exact_at(package, data_offset, first_bytes, "Package is truncated");
             !read) {
    return read;
  }
  // On the path without a digest these bytes were read on the side: unread_offset_ has not moved,
  // so take_input reads them again for zstd.
  if (auto checked = check_frame_header(first_bytes, target.size(), layout.compact); !checked) {
    return checked;
  }
  ZSTD_DCtx* context = context_.get();
  // The reset must come first, as zstd refuses parameter changes in the middle of a session. The
  // format is set for every frame because layouts can differ and the run list may just have used
  // this context.
  ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
  if (const std::size_t set = ZSTD_DCtx_setParameter(
          context, ZSTD_d_format, layout.compact ? ZSTD_f_zstd1_magicless : ZSTD_f_zstd1);
      ZSTD_isError(set)) {
    return fail(zstd_failure(set));
  }
  // Declared outside the branch because the context refers to the dictionary until the last block
  // is decoded.
  std::unique_ptr<ZSTD_DDict, DictionaryFree> prefix_dictionary;
  std::size_t begun = 0;
  if (prefix.empty()) {
    begun = ZSTD_decompressBegin(context);
  } else {
    // By reference and as raw content: the old bytes are used where they lie, whatever they
    // hold (even bytes that look like a zstd dictionary).
    prefix_dictionary.reset(ZSTD_createDDict_advanced(prefix.data(), prefix.size(), ZSTD_dlm_byRef,
                                                      ZSTD_dct_rawContent, ZSTD_defaultCMem));
    if (!prefix_dictionary) {
      throw std::bad_alloc();
    }
    begun = ZSTD_decompressBegin_usingDDict(context, prefix_dictionary.get());
  }
  if (ZSTD_isError(begun)) {
    return fail(zstd_failure(begun));
  }

  // target[0, produced) is also zstd's history: later blocks copy from it, so it must stay
  // unchanged until the loop ends.
  std::size_t produced = 0;
  // With full 128 KiB blocks, the 1 MiB step is reached at every eighth block.
  std::size_t told = 0;  // what `final_bytes` last heard
  // zstd must get exactly the size it asks for, and asks for zero once the frame is complete. Some
  // steps only read headers and produce nothing.
  while (const std::size_t wanted = ZSTD_nextSrcSizeToDecompress(context)) {
    auto input = take_input(wanted);
    if (!input) {
      return fail(input.error());
    }
    const std::size_t made = ZSTD_decompressContinue(context, target.data() + produced,
                                                     target.size() - produced, *input, wanted);
    if (ZSTD_isError(made)) {
      return fail(zstd_failure(made));
    }
    // With runs these bytes are still differences, so hashing waits until the window is added
    // back.
    if (!with_aligned_runs && hasher != nullptr) {
      hasher->update(std::span(target.data() + produced, made));
    }
    produced += made;
    // zstd only reads earlier output from here on: without runs to add, it is final.
    if (!with_aligned_runs && final_bytes != nullptr && produced - told >= FINAL_BYTES_STEP) {
      (*final_bytes)(told = produced);
    }
  }
  if (buffered_end_ != buffered_begin_ || unread_bytes_ != 0) {
    return fail("Package data is corrupt: bytes follow the end of a frame");
  }
  // Only a shortfall is possible, as zstd is never offered more than the room left in the target.
  if (produced != target.size()) {
    return fail("Package data is corrupt: a frame produces less than it declares");
  }
  if (with_aligned_runs) {
    if (final_bytes == nullptr) {
      add_aligned_runs(target, prefix, runs);
    } else {
      // The differences are all in: the runs are added back piece by piece, each piece final.
      for (std::size_t begin = 0; begin < target.size(); begin += FINAL_BYTES_STEP) {
        // An output of 2.5 MiB is finished in pieces ending at 1, 2 and 2.5 MiB; the last leaves
        // told at the full size, so the closing call below is skipped.
        const std::size_t end = std::min(target.size(), begin + FINAL_BYTES_STEP);
        add_aligned_runs_between(target, prefix, runs, begin, end);
        (*final_bytes)(told = end);
      }
    }
    if (hasher != nullptr) {
      hasher->update(target);
    }
  }
  // Announces the tail shorter than a step, and only after the checks on the frame's end have
  // passed. An empty output is never announced.
  if (final_bytes != nullptr && told < target.size()) {
    (*final_bytes)(target.size());
  }
  return {};
}

}  // namespace brimhold::engine
