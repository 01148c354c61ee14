#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/error.hpp"

struct ZSTD_CCtx_s;

namespace brimhold::engine {

// Compresses one frame at a time with zstd, writing the compressed bytes to an open file.
class FrameEncoder {
 public:
  // `level` is the zstd level for frames without a dictionary; delta frames use settings of
  // their own, tuned for finding an old file's content again.
  explicit FrameEncoder(int level);
  ~FrameEncoder();
  FrameEncoder(FrameEncoder&&) noexcept;
  FrameEncoder& operator=(FrameEncoder&&) noexcept;

  // Compresses `input` as one frame, with `dictionary` (may be empty) as its prefix, appending
  // the frame at the current position of `out_fd`. Returns the frame's compressed size.
  Result<std::uint64_t> encode(std::span<const std::uint8_t> input,
                               std::span<const std::uint8_t> dictionary, int out_fd);

 private:
  struct ContextFree {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  Status configure(std::size_t input_bytes, std::size_t dictionary_bytes);

  int level_;
  std::unique_ptr<ZSTD_CCtx_s, ContextFree> context_;
  std::vector<std::uint8_t> output_;
};

}  // namespace brimhold::engine
