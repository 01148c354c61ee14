/*
 * Points a curl handle at the proxy for one request. The proxy variables are looked at first and,
 * if one is set, the choice is left to libcurl. Otherwise the system is asked once per origin and
 * the answer is kept in chosen_.
 */
#include "net/proxy_choice.hpp"

#include <cstdlib>

namespace brimhold {
namespace {

bool variable_set(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return value != nullptr && *value != '\0';
}

// Whether one of the standard proxy variables names a proxy for HTTPS requests; libcurl then
// uses it.
bool proxy_variable_set() {
  return variable_set("https_proxy") || variable_set("HTTPS_PROXY") || variable_set("all_proxy") ||
         variable_set("ALL_PROXY");
}

bool no_proxy_variable_set() {
  return variable_set("no_proxy") || variable_set("NO_PROXY");
}

std::string origin_of(const Url& url) {
  return url.scheme() + "://" + url.host() + ":" + std::to_string(url.port()) + "/";
}

}  // namespace

CURLcode ProxyChoice::apply(CURL* easy, const Url& url) {
  const platform::ProxySetting* setting = chosen(url);
  // Null puts the option back to its default, so a reused handle does not keep an earlier
  // request's proxy.
  CURLcode code =
      ::curl_easy_setopt(easy, CURLOPT_PROXY, setting ? setting->proxy.c_str() : nullptr);
  if (code == CURLE_OK && !no_proxy_variable_set()) {
    code = ::curl_easy_setopt(easy, CURLOPT_NOPROXY, setting ? setting->bypass.c_str() : nullptr);
  }
  return code;
}

const platform::ProxySetting* ProxyChoice::chosen(const Url& url) {
  if (proxy_variable_set()) {
    return nullptr;
  }
  // An empty optional is a remembered answer too: an origin reached directly is found here and not
  // asked about again.
  auto [entry, added] = chosen_.try_emplace(origin_of(url));
  if (added) {
    entry->second = platform::system_https_proxy(entry->first);
  }
  return entry->second ? &*entry->second : nullptr;
}

CURLcode allow_proxy_logins(CURL* easy) {
  if (!platform::system_logon_answers_proxies()) {
    return CURLE_OK;
  }
  CURLcode code = ::curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                                     CURLAUTH_NEGOTIATE | CURLAUTH_NTLM | CURLAUTH_BASIC);
  if (code == CURLE_OK) {
    code = ::curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
  }
  return code;
}

}  // namespace brimhold
