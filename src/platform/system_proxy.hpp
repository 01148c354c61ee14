#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimhold::platform {

// A proxy for HTTPS requests in the form libcurl takes it.
struct ProxySetting {
  // "host:port" or "scheme://host:port".
  std::string proxy;
  // The hosts reached without the proxy: names separated by commas, each also matching the
  // names below it; empty when every host goes through the proxy.
  std::string bypass;
};

// The HTTPS proxy that the operating system's own settings for this user choose for requests to
// `url` (an absolute URL), apart from the standard proxy variables. Where the settings say to
// detect the proxy automatically or name a proxy configuration script, the script's answer for
// `url` holds; where no script can be found, fetched or run, the proxy the settings name.
// Empty for a direct connection, where the variables are the system's only setting (Linux), and
// where the settings cannot be read. It may wait on the network (finding and fetching a script).
std::optional<ProxySetting> system_https_proxy(std::string_view url);

// Whether the system answers a proxy's request for a login by Negotiate (Kerberos) or NTLM with
// the logon of the user running the program, so that such a proxy needs no name or password
// from the program. False where a proxy's login can only come from its address (Linux).
bool system_logon_answers_proxies();

}  // namespace brimhold::platform
