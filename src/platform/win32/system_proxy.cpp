#include "platform/system_proxy.hpp"

// clang-format off
#include "platform/win32/windows.hpp"
#include <winhttp.h>
// clang-format on

#include <memory>
#include <string>

#include "platform/proxy_list.hpp"
#include "platform/win32/com_apartment.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// The most each step of finding and fetching a configuration script may wait (resolving,
// connecting, sending, receiving), as long as the launcher's own connections may take.
constexpr int SCRIPT_STEP_TIME_LIMIT_MS = 20'000;

struct GlobalFree {
  void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFree>;

struct InternetHandleClose {
  void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleClose>;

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

// The HTTPS proxy of a proxy list and a bypass list as the system gives them; empty (direct)
// when the lists name none or cannot be used.
std::optional<ProxySetting> from_lists(const wchar_t* proxies, const wchar_t* bypass) {
  const auto proxy_list = ascii(proxies);
  const auto bypass_list = ascii(bypass);
  if (!proxy_list || !bypass_list) {
    return std::nullopt;
  }
  return https_proxy_from_lists(*proxy_list, *bypass_list);
}

// What a proxy configuration script said for a URL.
struct ScriptAnswer {
  std::optional<ProxySetting> proxy;  // empty: a direct connection
};

// The answer of the configuration script for `url`: the one found on the network (DHCP, then
// DNS) when `detect`, else or failing that the one at `script_url`. Empty when no script could be
// found, fetched or run.
std::optional<ScriptAnswer> ask_script(std::string_view url, bool detect,
                                       const wchar_t* script_url) {
  const InternetHandle session(::WinHttpOpen(L"BrimholdLauncher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    return std::nullopt;
  }
  ::WinHttpSetTimeouts(session.get(), SCRIPT_STEP_TIME_LIMIT_MS, SCRIPT_STEP_TIME_LIMIT_MS,
                       SCRIPT_STEP_TIME_LIMIT_MS, SCRIPT_STEP_TIME_LIMIT_MS);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (script_url != nullptr && *script_url != L'\0') {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url;
  }
  const std::wstring wide_url = wide_from_utf8(url);
  // Where the script runs in this process (Wine; Windows when its proxy service is off), it runs
  // in the script engine through COM: a multithreaded apartment needs no window of its own, and
  // so no desktop.
  const ComApartment apartment(COINIT_MULTITHREADED);
  WINHTTP_PROXY_INFO info{};
  // The user's logon is offered to the script's server only once it has asked for a login, as
  // Microsoft advises.
  BOOL answered = ::WinHttpGetProxyForUrl(session.get(), wide_url.c_str(), &options, &info);
  if (answered == FALSE && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    answered = ::WinHttpGetProxyForUrl(session.get(), wide_url.c_str(), &options, &info);
  }
  if (answered == FALSE) {
    return std::nullopt;
  }
  const GlobalText proxies(info.lpszProxy);
  const GlobalText bypass(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    return ScriptAnswer{};
  }
  return ScriptAnswer{from_lists(proxies.get(), bypass.get())};
}

}  // namespace

std::optional<ProxySetting> system_https_proxy(std::string_view url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&config) == 0) {
    return std::nullopt;
  }
  // Owns what the call handed over, on every path.
  const GlobalText script_url(config.lpszAutoConfigUrl);
  const GlobalText proxies(config.lpszProxy);
  const GlobalText bypass(config.lpszProxyBypass);
  // Automatic configuration comes first; the proxy the settings name serves when it fails, as
  // in the system's own programs.
  if (config.fAutoDetect != FALSE || script_url != nullptr) {
    if (auto answer = ask_script(url, config.fAutoDetect != FALSE, script_url.get())) {
      return std::move(answer->proxy);
    }
  }
  return from_lists(proxies.get(), bypass.get());
}

bool system_logon_answers_proxies() {
  // The system's security packages (SSPI) answer Negotiate and NTLM with the user's logon.
  return true;
}

}  // namespace brimhold::platform
