#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/error.hpp"

struct ZSTD_DCtx_s;

namespace brimhold::engine {

// Decodes `frame`, which must be exactly one zstd frame (magicless when `magicless`) declaring a
// content size of at most `most_bytes` and no dictionary, into `out` (replacing its content).
// The size is checked before anything is allocated, and every byte of `frame` must belong to the
// frame. Failures name the frame as `what` ("a frame's run list is not one frame of its size").
Status decode_single_frame(ZSTD_DCtx_s* context, std::span<const std::uint8_t> frame,
                           std::uint64_t most_bytes, bool magicless, std::string_view what,
                           std::vector<std::uint8_t>& out);

// Compresses `input` at `level` into one frame that declares its content size and carries no
// content checksum, magicless when `magicless`.
Result<std::vector<std::uint8_t>> encode_single_frame(std::span<const std::uint8_t> input,
                                                      int level, bool magicless);

}  // namespace brimhold::engine
