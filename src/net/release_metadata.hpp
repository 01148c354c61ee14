#pragma once

#include <cstdint>
#include <string>

#include "net/download_context.hpp"
#include "support/error.hpp"
#include "support/url.hpp"

namespace brimhold {

// GETs `url` (which must pass check_download_origin) and returns its body of at most
// `max_bytes` bytes, unexamined. Fails with "Connect to the Brimhold release server" over the
// client's error when no response arrives, "Release server returned HTTP {status}" for a status
// outside 200 to 299 (redirects are not followed), "Release metadata is too large" for a
// declared or actual body above `max_bytes`, and with the client's error alone when reading the
// body fails. Reads at most `max_bytes` + 1 bytes whatever the server sends.
Result<std::string> fetch_release_metadata(const DownloadContext& context, const Url& url,
                                           std::uint64_t max_bytes);

}  // namespace brimhold
