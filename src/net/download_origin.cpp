/*
 * Holds a URL against the context's feed address; whichever condition fails, the caller gets the
 * same error.
 */
#include "net/download_origin.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace brimhold {
namespace {

std::string lower_case(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool same_origin(const Url& a, const Url& b) {
  // The port counts too, so the same host on another port is a different origin.
  return a.scheme() == b.scheme() && lower_case(a.host()) == lower_case(b.host()) &&
         a.port() == b.port();
}

}  // namespace

Status check_download_origin(const DownloadContext& context, const Url& url) {
  // A query or fragment counts even when empty: "feed.json?" and "feed.json#" are refused.
  if (url.scheme() != "https" || !same_origin(url, context.feed_url) || url.has_user() ||
      url.has_password() || url.has_query() || url.has_fragment()) {
    return fail("Update downloads must use the trusted HTTPS origin");
  }
  return {};
}

}  // namespace brimhold
