/*
 * Downloads the pieces of an artifact in order, checking each against its digest before appending
 * it to the output. run loops over request_next_range, which sends one range request and hands a
 * checked answer to receive; receive fills piece_ and calls keep_piece at each piece's end. next_
 * and piece_ outlive a single request, so a piece cut off by a failure or by the request size goes
 * on from its last byte. run alone decides whether a failure ends the fetch or is tried again.
 */
#include "net/signed_pieces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "net/artifact_download.hpp"
#include "net/http_client.hpp"
#include "net/range_response.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

constexpr const char* DOWNLOADING_TEXT = "Downloading game content";

// Fetches pieces one range request after another. The piece being received is held in memory
// until it is complete and matches its digest; only then is it written.
class PieceFetcher {
 public:
  PieceFetcher(const DownloadContext& context, const Url& url, std::uint64_t total,
               std::span<const SignedPiece> pieces, platform::File& out, PieceProgress progress,
               const ProgressSink& sink)
      : context_(context),
        url_(url),
        total_(total),
        pieces_(pieces),
        out_(out),
        progress_(progress),
        sink_(sink) {}

  Result<PieceFetch> run() {
    if (auto checked = check_pieces(); !checked) {
      return fail(std::move(checked.error()));
    }
    // Counts failed attempts in a row that brought too little; a successful request or enough
    // bytes sets it back to 0.
    int stalled_attempts = 0;
    while (next_ < pieces_.size()) {
      if (sink_.paused()) {
        return paused();
      }
      sink_.report(ProgressStage::Downloading, progress_.done, progress_.total, DOWNLOADING_TEXT);
      const std::uint64_t before = progress_.done;
      const auto started = std::chrono::steady_clock::now();
      auto requested = request_next_range();
      // The status is examined before the body, so a refused range has written nothing in this
      // request and needs no sync.
      if (requested && *requested == PieceFetch::RangesRefused) {
        return PieceFetch::RangesRefused;
      }
      // Done after a failed request as well, since receive may have written whole pieces before
      // the failure. A failed sync ends the fetch without a retry.
      if (auto synced = out_.sync(); !synced) {
        return fail(std::move(synced.error()));
      }
      if (requested) {
        stalled_attempts = 0;
        continue;
      }
      // A pause that interrupts a read comes back as the client's own error, so the flag is asked
      // too; otherwise the pause would be counted as a stalled attempt.
      if (requested.error().is_paused() || sink_.paused()) {
        return paused();
      }
      if (piece_refused_) {
        return fail(std::move(requested.error()));  // not retried: the server sent other bytes
      }
      // A request that brought bytes before it failed is progress, as in a resumable download,
      // when it averaged the minimum speed.
      const bool advanced =
          progress_.done > before && progress_.done - before >= least_progress(started);
      // After 10 seconds a failed request needs 10,240 new bytes to reset the count. Bytes of an
      // unfinished piece count as well, because the next request does not fetch them again.
      stalled_attempts = advanced ? 0 : stalled_attempts + 1;
      if (stalled_attempts >= MAX_STALLED_ATTEMPTS) {
        return fail(std::move(requested.error())
                        .context("Download interrupted; retry to resume saved progress"));
      }
      if (auto waited = wait_before_retry(sink_); !waited) {
        return fail(std::move(waited.error()));
      }
    }
    return PieceFetch::Fetched;
  }

 private:
  Status check_pieces() const {
    std::uint64_t end = 0;
    for (const SignedPiece& piece : pieces_) {
      // The order of the tests keeps the subtraction from wrapping, and no sum is formed that
      // could overflow. With a total of 100, a piece at offset 90 may have 10 bytes; 20 is
      // refused. Comparing the offset with end enforces ascending pieces without overlap, while
      // gaps are allowed.
      if (piece.bytes == 0 || piece.bytes > MAX_SIGNED_PIECE_BYTES || piece.offset < end ||
          piece.offset > total_ || piece.bytes > total_ - piece.offset) {
        return fail("Invalid piece of a download");
      }
      end = piece.offset + piece.bytes;
    }
    return {};
  }

  // The last byte of the next request: from where the piece being received stands, over the
  // pieces that follow it without a gap, RANGE_REQUEST_BYTES at most.
  std::uint64_t range_end(std::uint64_t first) const {
    // With pieces [0, 10) and [10, 30) and first at 4, end goes from 10 to 30 and the result is 29
    // if the size limit allows it. The loop may overshoot the limit; the min then cuts the range,
    // possibly in the middle of a piece.
    std::uint64_t end = pieces_[next_].offset + pieces_[next_].bytes;
    for (std::size_t p = next_ + 1;
         p < pieces_.size() && pieces_[p].offset == end && end - first < RANGE_REQUEST_BYTES; ++p) {
      end += pieces_[p].bytes;
    }
    return std::min(end, first + RANGE_REQUEST_BYTES) - 1;
  }

  Result<PieceFetch> request_next_range() {
    // With 40 bytes held of a piece at offset 100, the request starts at 140.
    const std::uint64_t first = pieces_[next_].offset + piece_.size();
    const std::uint64_t last = range_end(first);
    const HttpClientSettings& settings = context_.http_client.settings();
    auto response =
        context_.http_client.get(url_)
            .header("Range", fmt::format("bytes={}-{}", first, last))
            .time_limit(settings.range_time_limit)
            .minimum_speed(RANGE_MINIMUM_BYTES_PER_SECOND, settings.range_minimum_speed_period)
            .stop_when([this] { return sink_.paused(); })
            .send();
    if (!response && sink_.paused()) {
      return paused();
    }
    if (!response) {
      return fail(std::move(response.error()).context("Download game content"));
    }
    if (response->status() == 200) {
      return PieceFetch::RangesRefused;
    }
    if (response->status() != 206) {
      return fail("Download server returned HTTP " + http_status_text(response->status()));
    }
    // Bytes are assigned to pieces purely by their position in the body, so the range must be
    // confirmed before any are read.
    if (auto range = check_content_range(*response, first, last, total_); !range) {
      return fail(std::move(range.error()));
    }
    // Both ends of a range are inclusive: 0 to 99 is 100 bytes.
    if (auto length = check_content_length(*response, last - first + 1); !length) {
      return fail(std::move(length.error()));
    }
    if (auto body = receive(*response, last - first + 1); !body) {
      return fail(std::move(body.error()));
    }
    return PieceFetch::Fetched;
  }

  // Reads `length` bytes of the body into the pieces they belong to, then makes sure the body
  // ends there.
  Status receive(HttpResponse& response, std::uint64_t length) {
    std::uint64_t remaining = length;
    while (remaining > 0) {
      if (sink_.paused()) {
        return paused();
      }
      const SignedPiece& piece = pieces_[next_];
      const std::size_t at = piece_.size();
      if (at == 0) {
        // Reserving the full size once means the resizes below do not move the bytes already
        // received.
        piece_.reserve(static_cast<std::size_t>(piece.bytes));
      }
      // A read stops at the piece's end, so piece_ holds bytes of one piece only. With 70 of 100
      // bytes held and 500 remaining in the body, at most 30 are asked for.
      const auto want = static_cast<std::size_t>(
          std::min({remaining, piece.bytes - at, std::uint64_t{DOWNLOAD_BUFFER_BYTES}}));
      // The read goes straight into the grown tail of piece_. Afterwards the size is cut back to
      // what really arrived, on failure too, because it decides where the next request starts and
      // when the piece is complete.
      piece_.resize(at + want);
      auto count = response.read(std::span(piece_).subspan(at, want));
      if (!count) {
        piece_.resize(at);
        return fail(std::move(count.error()));
      }
      piece_.resize(at + *count);
      if (*count == 0) {
        return fail("Download connection ended early");
      }
      remaining -= *count;
      progress_.done += *count;
      sink_.report(ProgressStage::Downloading, progress_.done, progress_.total, DOWNLOADING_TEXT);
      if (piece_.size() == piece.bytes) {
        if (auto kept = keep_piece(); !kept) {
          return kept;
        }
      }
    }
    // One more read must return 0. It also takes the body to its end, without which the connection
    // would be abandoned instead of reused.
    std::uint8_t extra = 0;
    auto more = response.read(std::span(&extra, 1));
    if (!more) {
      return fail(std::move(more.error()));
    }
    if (*more > 0) {
      return fail("Server sent data beyond the requested range");
    }
    return {};
  }

  // A complete piece is written only when its bytes are the signed ones.
  Status keep_piece() {
    if (sha256(piece_) != pieces_[next_].sha256) {
      // Takes back all the bytes of the piece, including those from earlier requests, so that
      // progress does not count refused content.
      progress_.done -= piece_.size();
      piece_.clear();
      piece_refused_ = true;
      return fail("Downloaded content failed its SHA-256 integrity check. Retry the download");
    }
    if (auto written = out_.write_all(piece_); !written) {
      return written;
    }
    piece_.clear();
    // Advanced only after the write, which keeps the pieces in the output in the order of pieces_.
    ++next_;
    return {};
  }

  // The references and the span are borrowed from the caller and must last until run returns.
  // progress_ is a copy, so the caller learns of new bytes through the sink alone.
  const DownloadContext& context_;
  const Url& url_;
  std::uint64_t total_;
  std::span<const SignedPiece> pieces_;
  platform::File& out_;
  PieceProgress progress_;
  const ProgressSink& sink_;
  std::size_t next_ = 0;             // the piece being received
  std::vector<std::uint8_t> piece_;  // its bytes so far
  bool piece_refused_ = false;       // a piece arrived with other bytes than signed
};

}  // namespace

Result<PieceFetch> fetch_signed_pieces(const DownloadContext& context, const Url& url,
                                       std::uint64_t total, std::span<const SignedPiece> pieces,
                                       platform::File& out, PieceProgress progress,
                                       const ProgressSink& sink) {
  return PieceFetcher(context, url, total, pieces, out, progress, sink).run();
}

}  // namespace brimhold
