#pragma once

#include <curl/curl.h>

#include <map>
#include <optional>
#include <string>

#include "platform/system_proxy.hpp"
#include "support/url.hpp"

namespace brimhold {

// The proxy of each request of one HTTPS client. A proxy named by the standard proxy variables
// serves every request (libcurl reads them itself). Without one, the system's own settings choose
// for each origin (a proxy configuration script may answer per host), asked once per origin for
// the client's life, with their list of hosts reached directly unless a no-proxy variable gives
// one.
class ProxyChoice {
 public:
  // Sets `easy`'s proxy for a request to `url`.
  CURLcode apply(CURL* easy, const Url& url);

 private:
  // The system's proxy for `url`; null where the variables decide or the system says direct.
  const platform::ProxySetting* chosen(const Url& url);

  // What the system chose for each origin asked so far ("https://host:port/").
  std::map<std::string, std::optional<platform::ProxySetting>> chosen_;
};

// Lets `easy` answer a proxy that asks for a login. Where the system answers Negotiate and NTLM
// with the user's own logon, those are offered with it (the empty name and password stand for
// that logon), and Basic with a user and password in the proxy's address; elsewhere only Basic
// with those, libcurl's default.
CURLcode allow_proxy_logins(CURL* easy);

}  // namespace brimhold
