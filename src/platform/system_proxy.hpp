#pragma once

#include <optional>
#include <string>

namespace brimhold::platform {

// A proxy for HTTPS requests in the form libcurl takes it.
struct ProxySetting {
  // "host:port" or "scheme://host:port".
  std::string proxy;
  // The hosts reached without the proxy: names separated by commas, each also matching the
  // names below it; empty when every host goes through the proxy.
  std::string bypass;
};

// The HTTPS proxy set in the operating system's own settings for this user, apart from the
// standard proxy variables; empty when none is set (always where the variables are the system's
// only setting, as on Linux) or the settings cannot be read, or when they name an automatic
// configuration script only.
std::optional<ProxySetting> system_https_proxy();

}  // namespace brimhold::platform
