#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/file_mapping.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

struct ZSTD_DCtx_s;

namespace brimhold::engine {

// Decodes the zstd frames of a package straight into mapped output files. One decoder serves a
// whole apply; its memory is a fixed input buffer and zstd's small context, whatever the sizes
// of the files: the output is written in place through the mapping (zstd keeps no window of its
// own), and the pages of the output and of the old file's window are handed back to the kernel
// every few megabytes.
class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(FrameDecoder&&) noexcept;
  FrameDecoder& operator=(FrameDecoder&&) noexcept;

  // Decodes the frame stored at [data_offset, data_offset + data_bytes) of the package into the
  // whole of `output`, with the bytes of `dictionary` (may be empty) as its prefix, and feeds
  // every byte it produces to `hasher`. The frame must say it produces exactly the output's
  // size, carry its content checksum, and end exactly where its data ends.
  Status decode(int package_fd, std::uint64_t data_offset, std::uint64_t data_bytes,
                const FileMapping& output, const FileMapping& dictionary, Sha256& hasher);

 private:
  struct ContextFree {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  Status check_frame_header(int package_fd, std::uint64_t data_offset, std::uint64_t data_bytes,
                            std::uint64_t output_bytes);

  std::unique_ptr<ZSTD_DCtx_s, ContextFree> context_;
  std::vector<std::uint8_t> input_;
};

}  // namespace brimhold::engine
