// The proxy lists of the system's own settings, as the HTTPS client hands them to libcurl.
#include "platform/proxy_list.hpp"

#include <gtest/gtest.h>

namespace brimhold::platform {
namespace {

TEST(ProxyListTest, HttpsProxyAndBypassList) {
  struct Case {
    const char* proxies;
    const char* bypass;
    std::optional<ProxySetting> expected;
  };
  // An "https=" entry wins over a bare one in either order. A "socks=" entry is the fallback and
  // gains the socks4 scheme, while "http=" alone yields no proxy. In the long bypass list
  // "*.Corp.Example" becomes "corp.example", "<local>" and "10.*" are dropped, and ".local" loses
  // its dot.
  const Case cases[] = {
      {"proxy.corp:8080", "", ProxySetting{"proxy.corp:8080", ""}},
      {"http://proxy.corp:8080", "", ProxySetting{"http://proxy.corp:8080", ""}},
      {"http=web:80;https=secure:443", "", ProxySetting{"secure:443", ""}},
      {"HTTPS=secure:443 ftp=files:21", "", ProxySetting{"secure:443", ""}},
      {"any:3128;https=secure:443", "", ProxySetting{"secure:443", ""}},
      {"https=secure:443;any:3128", "", ProxySetting{"secure:443", ""}},
      {"http=web:80;socks=socks:1080", "", ProxySetting{"socks4://socks:1080", ""}},
      {"http=web:80", "", std::nullopt},
      {"https=", "", std::nullopt},
      {"", "", std::nullopt},
      {" ; ", "localhost", std::nullopt},
      {"p:1", "*.Corp.Example;<local>; 10.*,intranet  .local",
       ProxySetting{"p:1", "corp.example,intranet,local"}},
      {"p:1", "127.0.0.1;::1", ProxySetting{"p:1", "127.0.0.1,::1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proxies) + " | " + c.bypass);
    const auto setting = https_proxy_from_lists(c.proxies, c.bypass);
    // This must be an ASSERT: the comparisons below dereference `expected` and rely on both sides
    // having a value.
    ASSERT_EQ(setting.has_value(), c.expected.has_value());
    if (setting) {
      EXPECT_EQ(setting->proxy, c.expected->proxy);
      EXPECT_EQ(setting->bypass, c.expected->bypass);
    }
  }
}

}  // namespace
}  // namespace brimhold::platform
