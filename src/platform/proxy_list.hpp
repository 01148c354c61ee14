#pragma once

#include <optional>
#include <string_view>

#include "platform/system_proxy.hpp"

namespace brimhold::platform {

// Reads the proxy lists of a system's settings:
//   `proxies`  entries separated by ';' or blanks, each "host:port", "scheme://host:port" or
//              "scheme=host:port" (the proxy for requests of that scheme). An entry without
//              "scheme=" serves every scheme; an "https=" entry is preferred to it.
//   `bypass`   entries separated by ';', ',' or blanks: host names, "*.domain" (the domain's
//              hosts), or "<local>" (names without a dot, which libcurl cannot express, so it
//              is left out, as are other patterns with a '*' inside).
// Empty when no entry names a proxy for HTTPS.
std::optional<ProxySetting> https_proxy_from_lists(std::string_view proxies,
                                                   std::string_view bypass);

}  // namespace brimhold::platform
