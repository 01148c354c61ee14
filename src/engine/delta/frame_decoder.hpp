#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/delta/aligned_runs.hpp"
#include "engine/format/package_format.hpp"
#include "platform/file.hpp"
#include "platform/large_buffer.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"
#include "support/sha256.hpp"

struct ZSTD_DCtx_s;

namespace brimhold::engine {

// Decodes the zstd frames of a package into a caller's buffer, one block (at most 128 KiB of
// output) per step. One decoder serves a whole apply; its own memory is a fixed input buffer and
// zstd's small context (zstd keeps no window of its own: earlier output stays in the buffer).
class FrameDecoder {
 public:
  // Told, as a frame is decoded, how many of its output's first bytes are final: at least every
  // FINAL_BYTES_STEP bytes, and once at the end.
  using FinalBytes = std::function<void(std::size_t)>;
  static constexpr std::size_t FINAL_BYTES_STEP = 1 << 20;

  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(FrameDecoder&&) noexcept;
  FrameDecoder& operator=(FrameDecoder&&) noexcept;

  // Decodes the frame stored at [data_offset, data_offset + data_bytes) of the package into the
  // whole of `output`, with `dictionary` (may be empty) as its prefix, and feeds every byte it
  // produces to `hasher` when one is given. The frame must say it produces exactly the output's
  // size, carry its content checksum (none in the compact layout, whose frames are magicless),
  // and end exactly where its data ends. With `data_sha256` (packages that record one per frame)
  // the frame's bytes are read whole and must have that digest before zstd reads any of them. A
  // frame with aligned runs (a delta frame of format 3 or later) starts with its run list, and
  // the window's bytes are added back along the runs; it needs `data_sha256`. With
  // `final_bytes`, whoever reads the output may do so as far as it says while the rest is
  // decoded.
  Status decode(const platform::File& package, std::uint64_t data_offset, std::uint64_t data_bytes,
                std::span<std::uint8_t> output, std::span<const std::uint8_t> dictionary,
                Sha256* hasher, const Digest* data_sha256 = nullptr, FrameLayout layout = {},
                const FinalBytes* final_bytes = nullptr);

 private:
  struct ContextFree {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  Status check_frame_header(std::span<const std::uint8_t> first_bytes, std::uint64_t output_bytes,
                            bool compact);
  // Reads the whole frame into the input buffer and checks its digest.
  Status take_checked_frame(std::uint64_t data_bytes, std::uint64_t largest_bytes,
                            const Digest& data_sha256);
  // Reads the run list at the start of the checked frame and moves past it.
  Result<std::vector<AlignedRun>> take_aligned_runs(std::uint64_t output_bytes,
                                                    std::uint64_t window_bytes, bool compact);
  // The next `length` bytes of the frame's data, contiguous in the input buffer.
  Result<const std::uint8_t*> take_input(std::size_t length);

  std::unique_ptr<ZSTD_DCtx_s, ContextFree> context_;
  platform::LargeBuffer input_;  // touched only as far as frames fill it
  std::vector<std::uint8_t> run_list_;
  std::size_t buffered_begin_ = 0;  // unread bytes are input_[buffered_begin_, buffered_end_)
  std::size_t buffered_end_ = 0;
  const platform::File* package_ = nullptr;
  std::uint64_t unread_offset_ = 0;  // next byte of the frame's data not yet in the buffer
  std::uint64_t unread_bytes_ = 0;
};

}  // namespace brimhold::engine
