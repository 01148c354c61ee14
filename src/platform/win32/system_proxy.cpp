#include "platform/system_proxy.hpp"

// clang-format off
#include "platform/win32/windows.hpp"
#include <winhttp.h>
// clang-format on

#include <memory>
#include <string>

#include "platform/proxy_list.hpp"

namespace brimhold::platform {
namespace {

struct GlobalFree {
  void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFree>;

// The lists hold host names and port numbers only: ASCII, or else names that libcurl could not
// use anyway, so each UTF-16 unit above 0x7f makes the whole list unusable.
std::optional<std::string> ascii(const wchar_t* text) {
  std::string result;
  for (; text != nullptr && *text != L'\0'; ++text) {
    if (*text > 0x7f) {
      return std::nullopt;
    }
    result.push_back(static_cast<char>(*text));
  }
  return result;
}

}  // namespace

std::optional<ProxySetting> system_https_proxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&config) == 0) {
    return std::nullopt;
  }
  // Owns what the call handed over, on every path.
  const GlobalText auto_config(config.lpszAutoConfigUrl);
  const GlobalText proxy(config.lpszProxy);
  const GlobalText bypass(config.lpszProxyBypass);
  const auto proxies = ascii(proxy.get());
  const auto bypass_list = ascii(bypass.get());
  if (!proxies || !bypass_list) {
    return std::nullopt;
  }
  return https_proxy_from_lists(*proxies, *bypass_list);
}

}  // namespace brimhold::platform
