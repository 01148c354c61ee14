#pragma once

#include <cstdint>
#include <span>

#include "net/download_context.hpp"
#include "platform/file.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"
#include "support/progress.hpp"
#include "support/url.hpp"

namespace brimhold {

// A part of an artifact whose bytes a signed record describes: [offset, offset + bytes) of the
// artifact, whose SHA-256 is `sha256`.
struct SignedPiece {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  Digest sha256{};
};

// Where a fetch of pieces stands, for its progress reports: bytes fetched before this call
// (kept from an earlier run) and the bytes of every piece the operation needs.
struct PieceProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

enum class PieceFetch : std::uint8_t {
  Fetched,
  // The server answered a ranged request with the whole artifact (200): it ignores ranges.
  RangesRefused,
};

// Fetches `pieces` of the artifact at `url` (`total` bytes long; pieces in ascending order,
// not overlapping, at most MAX_SIGNED_PIECE_BYTES each) with range requests and appends each
// piece to `out` once its bytes have matched its digest: nothing unchecked is written. Pieces
// that follow each other in the artifact are asked for together, at most RANGE_REQUEST_BYTES per
// request, each answer checked like a resumable download's (Content-Range, Content-Length,
// nothing beyond the range). A failed request is retried after the wait of the download rules,
// continuing where it stopped, until MAX_STALLED_ATTEMPTS in a row brought nothing (or less than
// the minimum speed over their time). A pause is honoured before every request, read and wait
// step, and ends a request waiting for the server. `out` is flushed after every request.
// Progress: "Downloading game content", the bytes received against `progress.total`.
Result<PieceFetch> fetch_signed_pieces(const DownloadContext& context, const Url& url,
                                       std::uint64_t total, std::span<const SignedPiece> pieces,
                                       platform::File& out, PieceProgress progress,
                                       const ProgressSink& sink);

// The largest piece fetch_signed_pieces holds in memory while it arrives.
inline constexpr std::uint64_t MAX_SIGNED_PIECE_BYTES = 64ULL << 20;

}  // namespace brimhold
