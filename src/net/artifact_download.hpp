#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "net/download_context.hpp"
#include "platform/file.hpp"
#include "release/release.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"
#include "support/url.hpp"

namespace brimhold {

// Most bytes asked for in one request; also the largest artifact a server may send whole
// instead of as a range.
inline constexpr std::uint64_t RANGE_REQUEST_BYTES = 8'388'608;
// The time limit of one range request, body included (the client's range_time_limit setting,
// which only tests shorten).
inline constexpr std::uint64_t RANGE_REQUEST_TIMEOUT_SECONDS = RANGE_REQUEST_TIME_LIMIT.count();
// One read from a response body, and one progress report.
inline constexpr std::size_t DOWNLOAD_BUFFER_BYTES = 65'536;
// Failed requests in a row that added no byte to the ".part" (or less than the minimum speed of
// RANGE_MINIMUM_BYTES_PER_SECOND over their time), after which a download gives up.
inline constexpr int MAX_STALLED_ATTEMPTS = 3;
// The wait between a failed request and the next: steps with a pause check before each.
inline constexpr int RETRY_WAIT_STEPS = 10;
inline constexpr std::chrono::milliseconds RETRY_WAIT_STEP{100};

// Makes `artifact` a checked file in the installation's cache and returns the path of
// "{sha256}.verified". A matching ".verified" is returned without a request; otherwise the
// download resumes from "{sha256}.part" in ranges of RANGE_REQUEST_BYTES, retrying a request
// that fails (up to MAX_STALLED_ATTEMPTS in a row that add nothing), honouring a pause before
// every request, read and wait step, and renames the ".part" only once its SHA-256 matches.
Result<std::filesystem::path> download_artifact(const DownloadContext& context,
                                                const Artifact& artifact, const ProgressSink& sink);

// Fetches bytes `first` to `last` (inclusive) of the artifact at `url`, `total` bytes long, and
// appends them to `part`, checking the status, Content-Range and Content-Length against the
// request. On success exactly last - first + 1 bytes were appended; on failure the bytes that
// arrived before it stay appended.
Status download_range(const DownloadContext& context, const Url& url, platform::File& part,
                      std::uint64_t first, std::uint64_t last, std::uint64_t total,
                      const ProgressSink& sink);

}  // namespace brimhold
