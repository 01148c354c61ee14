#include "net/artifact_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "net/download_origin.hpp"
#include "net/growing_file_digest.hpp"
#include "net/range_flusher.hpp"
#include "net/range_response.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/path_text.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"
#include "support/hex.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;

constexpr const char* DOWNLOADING_TEXT = "Downloading game content";
constexpr const char* VERIFYING_TEXT = "Verifying downloaded content";
// How many appended bytes are handed to the disk at a time while a range arrives.
constexpr std::uint64_t WRITEBACK_BYTES = 1 << 20;

Result<std::uint64_t> file_size(const platform::File& file) {
  auto attributes = file.attributes();
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  return attributes->size;
}

// True when `verified` holds the artifact already. A ".verified" of the wrong size or content
// is deleted.
Result<bool> reuse_verified(const fs::path& verified, const Artifact& artifact,
                            const ProgressSink& sink) {
  auto attributes = platform::attributes_without_following(verified);
  if (!attributes || !*attributes) {
    return false;
  }
  if ((*attributes)->size == artifact.bytes) {
    auto digest = sha256_file(verified, &sink);
    if (!digest) {
      return fail(std::move(digest.error()));
    }
    if (*digest == artifact.sha256) {
      return true;
    }
  }
  if (auto removed = platform::remove_file(verified); !removed) {
    return fail(std::move(removed.error()));
  }
  return false;
}

// A ".part" longer than the artifact cannot be its beginning: it goes, and the download starts
// at 0. A shorter or complete one is kept and resumed.
Status discard_oversized_part(const fs::path& part, std::uint64_t bytes) {
  auto attributes = platform::attributes_without_following(part);
  if (attributes && *attributes && (*attributes)->size > bytes) {
    return platform::remove_file(part);
  }
  return {};
}

// A failure to keep downloaded bytes on the disk, led by the step and the file.
Status saving(Status status, const fs::path& path) {
  if (!status) {
    return fail(std::move(status.error())
                    .context(fmt::format("Save the download {}", platform::path_text(path))));
  }
  return status;
}

// Requests ranges until the ".part" holds `total` bytes, flushing it after every request, and
// tells `digest` how far the file has grown. After a request that succeeded the flush runs while
// the next ranges arrive (one flush covering every range completed while the last one ran, when
// the disk is slower than the transfer); after one that failed it is waited for, since the retry
// rule reads the size it left.
Status download_until_complete(const DownloadContext& context, const Url& url, platform::File& part,
                               const fs::path& part_path, std::uint64_t total,
                               GrowingFileDigest& digest, const ProgressSink& sink) {
  auto flush_handle = part.duplicate();
  if (!flush_handle) {
    return fail(std::move(flush_handle.error()));
  }
  RangeFlusher flusher(std::move(*flush_handle));
  int stalled_attempts = 0;
  while (true) {
    auto size = file_size(part);
    if (!size) {
      return fail(std::move(size.error()));
    }
    digest.grew(*size);
    if (*size >= total) {
      return saving(flusher.wait(), part_path);
    }
    if (sink.paused()) {
      return paused();
    }
    sink.report(ProgressStage::Downloading, *size, total, DOWNLOADING_TEXT);
    const std::uint64_t last = std::min(total - 1, *size + RANGE_REQUEST_BYTES - 1);
    const auto started = std::chrono::steady_clock::now();
    Status ranged = download_range(context, url, part, *size, last, total, sink);
    if (ranged) {
      if (auto flushing = saving(flusher.start(), part_path); !flushing) {
        return flushing;
      }
      stalled_attempts = 0;
      continue;
    }

    if (auto flushed = saving(flusher.wait(), part_path); !flushed) {
      return flushed;
    }
    if (auto synced = saving(part.sync(), part_path); !synced) {
      return synced;
    }
    auto size_after = file_size(part);
    if (!size_after) {
      return fail(std::move(size_after.error()));
    }
    if (sink.paused()) {
      return paused();
    }
    // A request that added bytes before it failed is progress: a slow link that cannot finish
    // a range within the time limit still advances. A server dripping a few bytes a second
    // does not: only a request that averaged the minimum speed counts.
    const bool advanced = *size_after > *size && *size_after - *size >= least_progress(started);
    stalled_attempts = advanced ? 0 : stalled_attempts + 1;
    if (stalled_attempts >= MAX_STALLED_ATTEMPTS) {
      return fail(std::move(ranged.error())
                      .context("Download interrupted; retry to resume saved progress"));
    }
    if (auto waited = wait_before_retry(sink); !waited) {
      return waited;
    }
  }
}

Status check_status(const HttpResponse& response, std::uint64_t first, std::uint64_t last,
                    std::uint64_t total) {
  switch (response.status()) {
    case 206:
      return check_content_range(response, first, last, total);
    case 200:
      // A server that ignores ranges is fine only for a small artifact fetched from its start.
      if (first == 0 && total <= RANGE_REQUEST_BYTES) {
        return {};
      }
      return fail("The download host did not honor resume ranges");
    default:
      return fail("Download server returned HTTP " + http_status_text(response.status()));
  }
}

}  // namespace

Status download_range(const DownloadContext& context, const Url& url, platform::File& part,
                      std::uint64_t first, std::uint64_t last, std::uint64_t total,
                      const ProgressSink& sink) {
  const HttpClientSettings& settings = context.http_client.settings();
  auto response =
      context.http_client.get(url)
          .header("Range", fmt::format("bytes={}-{}", first, last))
          .time_limit(settings.range_time_limit)
          .minimum_speed(RANGE_MINIMUM_BYTES_PER_SECOND, settings.range_minimum_speed_period)
          .stop_when([&sink] { return sink.paused(); })
          .send();
  if (!response && sink.paused()) {
    return paused();
  }
  if (!response) {
    return fail(std::move(response.error()).context("Download game content"));
  }
  if (auto status = check_status(*response, first, last, total); !status) {
    return status;
  }
  if (auto length = check_content_length(*response, last - first + 1); !length) {
    return length;
  }

  std::vector<std::uint8_t> buffer(DOWNLOAD_BUFFER_BYTES);
  std::uint64_t remaining = last - first + 1;
  // Appended bytes go to the disk while the rest of the range arrives, so the flush after the
  // request does not wait for all of them at once.
  std::uint64_t written_back = first;
  while (remaining > 0) {
    if (sink.paused()) {
      return paused();
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    auto count = response->read(std::span(buffer).first(want));
    if (!count && sink.paused()) {
      return paused();
    }
    if (!count) {
      return fail(std::move(count.error()));
    }
    if (*count == 0) {
      return fail("Download connection ended early");
    }
    if (auto written = part.write_all(std::span(buffer).first(*count)); !written) {
      return fail(std::move(written.error()).context("Save the download"));
    }
    remaining -= *count;
    const std::uint64_t size = last - remaining + 1;
    if (size - written_back >= WRITEBACK_BYTES) {
      part.start_writeback(written_back, size - written_back);
      written_back = size;
    }
    sink.report(ProgressStage::Downloading, size, total, DOWNLOADING_TEXT);
  }

  // The range is complete; the body must end here too.
  auto extra = response->read(std::span(buffer).first(1));
  if (!extra) {
    return fail(std::move(extra.error()));
  }
  if (*extra > 0) {
    return fail("Server sent data beyond the requested range");
  }
  return {};
}

Result<fs::path> download_artifact(const DownloadContext& context, const Artifact& artifact,
                                   const ProgressSink& sink) {
  if (auto digest = decode_sha256_hex(artifact.sha256); !digest) {
    return fail(std::move(digest.error()));
  }
  auto url = context.feed_url.resolve(artifact.path);
  if (!url) {
    return fail(std::move(url.error()));
  }
  if (auto allowed = check_download_origin(context, *url); !allowed) {
    return fail(std::move(allowed.error()));
  }

  const fs::path cache = context.install_root / CACHE_DIRECTORY;
  if (auto refused = refuse_links_in_path(cache); !refused) {
    return fail(std::move(refused.error()));
  }
  if (auto created = platform::make_directories(cache); !created) {
    return fail(
        std::move(created.error())
            .context(fmt::format("Create the download cache {}", platform::path_text(cache))));
  }
  const fs::path verified = cache / (artifact.sha256 + ".verified");
  const fs::path part_path = cache / (artifact.sha256 + ".part");
  for (const fs::path* path : {&verified, &part_path}) {
    if (auto refused = refuse_links_in_path(*path); !refused) {
      return fail(std::move(refused.error()));
    }
  }

  auto reused = reuse_verified(verified, artifact, sink);
  if (!reused) {
    return fail(std::move(reused.error()));
  }
  if (*reused) {
    return verified;
  }
  if (auto discarded = discard_oversized_part(part_path, artifact.bytes); !discarded) {
    return fail(std::move(discarded.error()));
  }

  auto part = platform::open_for_appending(part_path);
  if (!part) {
    return fail(std::move(part.error())
                    .context(fmt::format("Save the download {}", platform::path_text(part_path))));
  }
  // The digest is computed behind the download, from what an earlier run saved on.
  auto saved = file_size(*part);
  if (!saved) {
    return fail(std::move(saved.error()));
  }
  auto digest = GrowingFileDigest::start(part_path, *saved);
  if (!digest) {
    return fail(std::move(digest.error()));
  }
  if (auto complete =
          download_until_complete(context, *url, *part, part_path, artifact.bytes, **digest, sink);
      !complete) {
    return fail(std::move(complete.error()));
  }
  if (auto synced = saving(part->sync(), part_path); !synced) {
    return fail(std::move(synced.error()));
  }
  if (auto closed = saving(part->close(), part_path); !closed) {
    return fail(std::move(closed.error()));
  }

  if (sink.paused()) {
    return paused();
  }
  sink.report(ProgressStage::Verifying, 0, artifact.bytes, VERIFYING_TEXT);
  auto sha256 = (*digest)->finish([&sink] { return sink.paused(); });
  digest->reset();  // its handle is closed before the file is renamed or removed
  if (!sha256) {
    return fail(std::move(sha256.error()));
  }
  if (*sha256 != artifact.sha256) {
    if (auto removed = platform::remove_file(part_path); !removed) {
      return fail(std::move(removed.error()));
    }
    return fail("Downloaded content failed its SHA-256 integrity check. Retry the download");
  }
  if (auto refused = refuse_links_in_path(verified); !refused) {
    return fail(std::move(refused.error()));
  }
  if (auto moved = platform::move_replacing(part_path, verified); !moved) {
    return fail(
        std::move(moved.error())
            .context(fmt::format("Keep the verified download {}", platform::path_text(verified))));
  }
  return verified;
}

}  // namespace brimhold
