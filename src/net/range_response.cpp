/*
 * Checks that a partial answer is the one asked for, and sets the pace of retries. Both header
 * checks need only the response head, so a caller can run them before reading the body. The two
 * timing functions serve the retry loop: one decides whether a failed request still counted as
 * progress, the other spaces out the attempts.
 */
#include "net/range_response.hpp"

#include <chrono>
#include <string_view>
#include <thread>

#include "net/artifact_download.hpp"
#include "net/header_number.hpp"

namespace brimhold {

Status check_content_range(const HttpResponse& response, std::uint64_t first, std::uint64_t last,
                           std::uint64_t total) {
  const auto header = response.header("Content-Range");
  if (!header) {
    return fail("Server omitted Content-Range");
  }
  auto value = header_text(*header);
  if (!value) {
    return fail(std::move(value.error()));
  }
  std::string_view text = *value;
  if (!text.starts_with("bytes ")) {
    return fail("Missing byte-range response");
  }
  text.remove_prefix(6);
  // For "bytes 0-99/500" the text is now "0-99/500", giving first 0, last 99 and total 500.
  // Without a slash, range is the whole text, and the check below rejects it before slash + 1 is
  // used.
  const std::size_t slash = text.find('/');
  const std::string_view range = text.substr(0, slash);
  const std::size_t dash = range.find('-');
  if (slash == std::string_view::npos || dash == std::string_view::npos) {
    return fail("Invalid byte range");
  }
  auto sent_first = parse_decimal_u64(range.substr(0, dash));
  if (!sent_first) {
    return fail(std::move(sent_first.error()));
  }
  auto sent_last = parse_decimal_u64(range.substr(dash + 1));
  if (!sent_last) {
    return fail(std::move(sent_last.error()));
  }
  auto sent_total = parse_decimal_u64(text.substr(slash + 1));
  if (!sent_total) {
    return fail(std::move(sent_total.error()));
  }
  if (*sent_first != first || *sent_last != last || *sent_total != total) {
    return fail("Server returned an unexpected download range");
  }
  return {};
}

Status check_content_length(const HttpResponse& response, std::uint64_t length) {
  const auto header = response.header("Content-Length");
  if (!header) {
    return {};  // a chunked body: its length shows as it is read
  }
  auto declared = parse_header_number(*header);
  if (!declared) {
    return fail(std::move(declared.error()));
  }
  if (*declared != length) {
    return fail("Server returned an unexpected download length");
  }
  return {};
}

std::uint64_t least_progress(std::chrono::steady_clock::time_point started) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  // Whole seconds only: 2.9 seconds ask for 2 * 1,024 = 2,048 bytes, and less than one second asks
  // for 0, so a caller must test separately that something arrived.
  return static_cast<std::uint64_t>(seconds.count()) * RANGE_MINIMUM_BYTES_PER_SECOND;
}

Status wait_before_retry(const ProgressSink& sink) {
  for (int step = 0; step < RETRY_WAIT_STEPS; ++step) {
    if (sink.paused()) {
      return paused();
    }
    // A pause set during the last sleep is not seen here; the caller has to check again before its
    // next request.
    std::this_thread::sleep_for(RETRY_WAIT_STEP);
  }
  return {};
}

}  // namespace brimhold
