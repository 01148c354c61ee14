#include "net/release_metadata.hpp"

#include <algorithm>
#include <array>

#include "net/download_origin.hpp"
#include "net/header_number.hpp"

namespace brimhold {
namespace {

constexpr std::size_t READ_BYTES = 65'536;

// True when the response declares a length above `max_bytes`. A value the client let through
// but that reads as no number declares nothing.
bool declares_more_than(const HttpResponse& response, std::uint64_t max_bytes) {
  const auto declared = response.header("Content-Length");
  if (!declared) {
    return false;
  }
  auto length = parse_header_number(*declared);
  return length && *length > max_bytes;
}

}  // namespace

Result<std::string> fetch_release_metadata(const DownloadContext& context, const Url& url,
                                           std::uint64_t max_bytes) {
  if (auto allowed = check_download_origin(context, url); !allowed) {
    return fail(std::move(allowed.error()));
  }
  auto response = context.http_client.get(url)
                      .time_limit(context.http_client.settings().metadata_time_limit)
                      .send();
  if (!response) {
    return fail(std::move(response.error()).context("Connect to the Brimhold release server"));
  }
  if (response->status() < 200 || response->status() > 299) {
    return fail("Release server returned HTTP " + http_status_text(response->status()));
  }
  if (declares_more_than(*response, max_bytes)) {
    return fail("Release metadata is too large");
  }

  // Never more than one byte past the limit, whatever the server goes on sending.
  const std::uint64_t read_limit = max_bytes + 1;
  std::string body;
  std::array<std::uint8_t, READ_BYTES> buffer;
  while (body.size() < read_limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), read_limit - body.size()));
    auto count = response->read(std::span(buffer).first(want));
    if (!count) {
      return fail(std::move(count.error()));
    }
    if (*count == 0) {
      break;
    }
    body.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  if (body.size() > max_bytes) {
    return fail("Release metadata is too large");
  }
  return body;
}

}  // namespace brimhold
