/*
 * Picks one proxy for HTTPS out of a system's proxy list and rewrites the bypass list for libcurl.
 * Both texts are split into views, the proxy entries are sorted into three candidates, and the
 * best one is returned with the bypass hosts joined by commas.
 */
#include "platform/proxy_list.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace brimhold::platform {
namespace {

// Empty parts are dropped, so "a;; b" split at ';' and blanks gives "a" and "b". The parts are
// views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(separators);
    std::string_view part = text.substr(0, end);
    if (!part.empty()) {
      parts.push_back(part);
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return parts;
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// The bypass entry as libcurl takes it; empty for a pattern it cannot express.
std::string bypass_entry(std::string_view entry) {
  // "*.Example.com" and ".Example.com" both become "example.com", which libcurl matches along with
  // its subdomains; "<local>" and "10.*" come back empty.
  if (entry.starts_with("*.")) {
    entry.remove_prefix(2);
  } else if (entry.starts_with(".")) {
    entry.remove_prefix(1);
  }
  if (entry.empty() || entry.find_first_of("*<>") != std::string_view::npos) {
    return {};
  }
  return lower(entry);
}

}  // namespace

std::optional<ProxySetting> https_proxy_from_lists(std::string_view proxies,
                                                   std::string_view bypass) {
  std::optional<std::string> for_https;
  std::optional<std::string> for_all;
  std::optional<std::string> socks;
  for (std::string_view entry : split(proxies, "; \t\r\n")) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // value_or keeps a value already found, so the first entry of each sort wins.
      for_all = for_all.value_or(std::string(entry));
      continue;
    }
    const std::string scheme = lower(entry.substr(0, equals));
    const std::string_view address = entry.substr(equals + 1);
    if (address.empty()) {
      continue;
    }
    // Entries for other schemes, such as "http=", are passed over.
    if (scheme == "https") {
      for_https = for_https.value_or(std::string(address));
    } else if (scheme == "socks") {
      socks = socks.value_or("socks4://" + std::string(address));
    }
  }
  // An entry for HTTPS beats a general one, and SOCKS is the last resort.
  std::optional<std::string> proxy = for_https ? for_https : for_all ? for_all : socks;
  if (!proxy) {
    return std::nullopt;
  }
  ProxySetting setting{.proxy = std::move(*proxy), .bypass = {}};
  for (std::string_view entry : split(bypass, ";, \t\r\n")) {
    if (std::string host = bypass_entry(entry); !host.empty()) {
      setting.bypass += (setting.bypass.empty() ? "" : ",") + host;
    }
  }
  return setting;
}

}  // namespace brimhold::platform
