#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/error.hpp"

struct ZSTD_CCtx_s;

namespace brimhold::engine {

// Compresses one frame at a time with zstd. The same input, dictionary and level always give the
// same bytes, whichever encoder (or thread) makes them.
class FrameEncoder {
 public:
  // `level` is the zstd level for frames without a dictionary; delta frames use settings of
  // their own, tuned for finding an old file's content again.
  explicit FrameEncoder(int level);
  ~FrameEncoder();
  FrameEncoder(FrameEncoder&&) noexcept;
  FrameEncoder& operator=(FrameEncoder&&) noexcept;

  // The level of the frames made from now on.
  void set_level(int level) { level_ = level; }

  // Compresses `input` as one frame, with `dictionary` (may be empty) as its prefix, into `out`
  // (replacing its content).
  Status encode(std::span<const std::uint8_t> input, std::span<const std::uint8_t> dictionary,
                std::vector<std::uint8_t>& out);

 private:
  struct ContextFree {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  static std::unique_ptr<ZSTD_CCtx_s, ContextFree> new_context();
  Status configure(std::size_t input_bytes, std::size_t dictionary_bytes);

  int level_;
  std::unique_ptr<ZSTD_CCtx_s, ContextFree> context_;
};

}  // namespace brimhold::engine
