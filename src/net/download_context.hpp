#pragma once

#include <filesystem>

#include "net/http_client.hpp"
#include "support/url.hpp"

namespace brimhold {

// What the release server client and the downloads read from an operation's launcher context:
// its installation folder (for the cache), its feed address (the one trusted origin) and its
// HTTPS client. A LauncherContext converts to it, so these operations are called with the
// context itself.
struct DownloadContext {
  const std::filesystem::path& install_root;
  const Url& feed_url;
  const HttpClient& http_client;
};

}  // namespace brimhold
