// The HTTPS client with the settings Windows keeps for the user: its certificate stores (the
// system's own certificate engine checks each server) and the proxy of the Internet settings.
// Both are changed here in the current user's part of the registry and certificate store, and
// put back afterwards. (On a real desktop, adding a root certificate asks the user first: these
// tests are meant for a test machine or a Wine prefix.)
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "harness/scripted_http_proxy.hpp"
#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "harness/test_certificates.hpp"
#include "harness/wine.hpp"
#include "net/release_metadata.hpp"
#include "net_fixture.hpp"
#include "platform/system_proxy.hpp"

namespace brimhold {
namespace {

using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;

std::string read_text(const std::filesystem::path& path) {
  std::string text;
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) {
    return text;
  }
  char buffer[4096];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, file)) {
    text.append(buffer, count);
  }
  std::fclose(file);
  return text;
}

// A certificate in one of the current user's system stores ("Root", "Disallowed") while it
// lives. It is taken out again through the store's registry part: under Wine, deleting it
// through the system store reports success but leaves it in the registry, trusted on.
class StoredCertificate {
 public:
  StoredCertificate(const wchar_t* store_name, const std::filesystem::path& pem_file)
      : store_name_(store_name) {
    const std::string pem = read_text(pem_file);
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      throw std::runtime_error("Read " + pem_file.string());
    }
    der_.resize(size);
    ::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           der_.data(), &size, nullptr, nullptr);
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                       CERT_SYSTEM_STORE_CURRENT_USER, store_name_);
    const bool added = store != nullptr && ::CertAddEncodedCertificateToStore(
                                               store, X509_ASN_ENCODING, der_.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD reason = ::GetLastError();
    if (store != nullptr) {
      ::CertCloseStore(store, 0);
    }
    if (!added) {
      throw std::runtime_error("Add a test certificate to a store: " + std::to_string(reason));
    }
  }
  ~StoredCertificate() {
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                       CERT_SYSTEM_STORE_CURRENT_USER, store_name_);
    PCCERT_CONTEXT mine = ::CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                         static_cast<DWORD>(der_.size()));
    if (store != nullptr && mine != nullptr) {
      if (PCCERT_CONTEXT found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                              CERT_FIND_EXISTING, mine, nullptr)) {
        ::CertDeleteCertificateFromStore(found);  // frees `found` as well
      }
    }
    if (mine != nullptr) {
      ::CertFreeCertificateContext(mine);
    }
    if (store != nullptr) {
      ::CertCloseStore(store, 0);
    }
  }
  StoredCertificate(const StoredCertificate&) = delete;
  StoredCertificate& operator=(const StoredCertificate&) = delete;

 private:
  const wchar_t* store_name_;
  std::vector<BYTE> der_;
};

// Fetches the feed from `server`, named `host`, with the system's certificate stores.
Result<std::string> fetch_with_system_store(const ScriptedHttpsServer& server,
                                            const std::string& host = "127.0.0.1") {
  TempDir dir;
  std::string base = server.base_url();
  base.replace(base.find("127.0.0.1"), std::string_view("127.0.0.1").size(), host);
  LauncherContext context = testing::server_context(base, dir / "game");
  context.http_client = *HttpClient::create(HttpClientSettings{
      .ca_bundle = {},
      .metadata_time_limit = testing::SHORT_TIME_LIMIT,
      .range_time_limit = testing::SHORT_TIME_LIMIT,
  });
  return fetch_release_metadata(context, context.feed_url, 1'000);
}

ScriptedReply record(const ScriptedRequest&) {
  return ScriptedReply::with_body(200, "record");
}

TEST(WindowsRootStoreTest, ACaIsTrustedOnlyWhileTheRootStoreHoldsIt) {
  ScriptedHttpsServer server(record);

  auto unknown = fetch_with_system_store(server);
  ASSERT_FALSE(unknown) << "a CA the store does not hold";
  EXPECT_EQ(unknown.error().message(), "Connect to the Brimhold release server");
  // Refused by the system's engine, in its words.
  EXPECT_NE(unknown.error().text().find("The server's certificate is not trusted: "),
            std::string::npos)
      << unknown.error().text();

  {
    const StoredCertificate trusted(L"Root", testing::test_certificates().ca_file);
    for (const char* host : {"127.0.0.1", "localhost"}) {
      auto fetched = fetch_with_system_store(server, host);
      ASSERT_TRUE(fetched) << host << ": " << fetched.error().text();
      EXPECT_EQ(*fetched, "record");
    }
  }

  auto removed = fetch_with_system_store(server);
  ASSERT_FALSE(removed) << "the CA was taken out of the store again";
}

TEST(WindowsRootStoreTest, TheSystemsEngineRefusesWhatItDistrusts) {
  const auto& certificates = testing::test_certificates();
  const StoredCertificate trusted(L"Root", certificates.ca_file);
  constexpr const char* SYSTEM_REFUSAL = "The server's certificate is not trusted: ";
  // libcurl's own check of the name, for a server named by its address (no name to give the
  // system's policy).
  constexpr const char* NAME_REFUSAL = "no alternative certificate subject name matches";
  struct Case {
    const char* what;
    const char* host;
    bool disallow_server;
    const testing::CertificateFiles* certificate;
    const char* refusal;
  };
  const Case cases[] = {
      {"the server's certificate is in the Disallowed store", "localhost", true,
       &certificates.server, SYSTEM_REFUSAL},
      {"a certificate for another name, asked for by name", "localhost", false,
       &certificates.other_host, SYSTEM_REFUSAL},
      {"a certificate for another name, asked for by address", "127.0.0.1", false,
       &certificates.other_host, NAME_REFUSAL},
      {"an expired certificate", "localhost", false, &certificates.expired, SYSTEM_REFUSAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpsServer server(record, *c.certificate);
    std::optional<StoredCertificate> distrusted;
    if (c.disallow_server) {
      distrusted.emplace(L"Disallowed", c.certificate->certificate);
    }
    auto fetched = fetch_with_system_store(server, c.host);
    ASSERT_FALSE(fetched) << "trusted";
    EXPECT_NE(fetched.error().text().find(c.refusal), std::string::npos) << fetched.error().text();
  }
}

// The Internet settings' proxy in the binary form Windows keeps it in while it lives:
// "Connections\DefaultConnectionSettings", a header (0x46, a counter, flags: 1 direct, 2 proxy,
// 4 a configuration script, 8 detect automatically) and then the proxy list, the bypass list
// and the script's address, each a byte count and its characters.
class InternetSettingsProxy {
 public:
  InternetSettingsProxy(const std::string& proxies, const std::string& bypass,
                        const std::string& script_url = {}) {
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, KEY_PATH, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                          &key_, nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("Open the Internet settings");
    }
    DWORD size = 0;
    if (::RegQueryValueExW(key_, VALUE_NAME, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      previous_.emplace(size);
      ::RegQueryValueExW(key_, VALUE_NAME, nullptr, nullptr, previous_->data(), &size);
    }
    std::vector<BYTE> value;
    auto add_number = [&](DWORD number) {
      const auto* bytes = reinterpret_cast<const BYTE*>(&number);
      value.insert(value.end(), bytes, bytes + sizeof number);
    };
    auto add_text = [&](const std::string& text) {
      add_number(static_cast<DWORD>(text.size()));
      value.insert(value.end(), text.begin(), text.end());
    };
    add_number(0x46);
    add_number(0);
    add_number(1 | (proxies.empty() ? 0 : 2) | (script_url.empty() ? 0 : 4));
    add_text(proxies);
    add_text(bypass);
    add_text(script_url);
    value.resize(value.size() + 28);
    ::RegSetValueExW(key_, VALUE_NAME, 0, REG_BINARY, value.data(),
                     static_cast<DWORD>(value.size()));
  }
  ~InternetSettingsProxy() {
    if (previous_) {
      ::RegSetValueExW(key_, VALUE_NAME, 0, REG_BINARY, previous_->data(),
                       static_cast<DWORD>(previous_->size()));
    } else {
      ::RegDeleteValueW(key_, VALUE_NAME);
    }
    ::RegCloseKey(key_);
  }
  InternetSettingsProxy(const InternetSettingsProxy&) = delete;
  InternetSettingsProxy& operator=(const InternetSettingsProxy&) = delete;

 private:
  static constexpr const wchar_t* KEY_PATH =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* VALUE_NAME = L"DefaultConnectionSettings";
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> previous_;
};

// Sets one environment variable, or clears it, for as long as it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      previous_ = old;
    }
    ::_putenv_s(name, value);
  }
  ~ScopedVariable() { ::_putenv_s(name_.c_str(), previous_.value_or("").c_str()); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// No proxy variable while it lives: the Internet settings decide.
struct NoProxyVariables {
  ScopedVariable https_proxy{"https_proxy", ""};
  ScopedVariable https_proxy_upper{"HTTPS_PROXY", ""};
  ScopedVariable all_proxy{"all_proxy", ""};
  ScopedVariable all_proxy_upper{"ALL_PROXY", ""};
  ScopedVariable no_proxy{"no_proxy", ""};
  ScopedVariable no_proxy_upper{"NO_PROXY", ""};
};

TEST(WindowsProxySettingsTest, TheInternetSettingsProxyIsReadForHttps) {
  const InternetSettingsProxy proxy("http=web:80;https=127.0.0.1:3128", "*.Corp.Example;<local>");
  const auto setting = platform::system_https_proxy("https://releases.brimhold.example:443/");
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->proxy, "127.0.0.1:3128");
  EXPECT_EQ(setting->bypass, "corp.example");
}

// Requests go through the settings' proxy unless a proxy variable says otherwise. The proxy here
// is a port nothing listens on, so a request sent through it fails to connect and one that goes
// around it reaches the server.
TEST(WindowsProxySettingsTest, RequestsUseTheSettingsProxyWhenNoVariableNamesOne) {
  // Port 1 on the loopback address: nothing listens there.
  const std::string absent_proxy = "127.0.0.1:1";
  ScriptedHttpsServer server(
      [](const ScriptedRequest&) { return ScriptedReply::with_body(200, "record"); });
  struct Case {
    const char* what;
    const char* bypass;
    const char* no_proxy_variable;
    bool reaches_server;
  };
  const Case cases[] = {
      {"through the settings' proxy", "", "", false},
      {"the settings' bypass list names the host", "localhost;127.0.0.1", "", true},
      {"a no-proxy variable replaces the bypass list", "127.0.0.1", "other.example", false},
      {"a no-proxy variable names the host", "", "127.0.0.1", true},
  };
  const NoProxyVariables variables;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InternetSettingsProxy proxy(absent_proxy, c.bypass);
    const ScopedVariable no_proxy("no_proxy", c.no_proxy_variable);
    TempDir dir;
    LauncherContext context = testing::server_context(server.base_url(), dir / "game");
    auto fetched = fetch_release_metadata(context, context.feed_url, 1'000);
    EXPECT_EQ(fetched.has_value(), c.reaches_server)
        << (fetched ? *fetched : fetched.error().text());
  }
}

// Fetches the feed from `server` with a new context, the proxy of the Internet settings as the
// test left them.
Result<std::string> fetch_feed(const ScriptedHttpsServer& server) {
  TempDir dir;
  LauncherContext context = testing::server_context(server.base_url(), dir / "game");
  return fetch_release_metadata(context, context.feed_url, 1'000);
}

ScriptedReply record_reply(const ScriptedRequest&) {
  return ScriptedReply::with_body(200, "record");
}

// A proxy configuration script served by the company's proxy (on 127.0.0.1) sends each request
// where it says, over the proxy the settings name; where the script cannot be had, that proxy
// serves.
TEST(WindowsProxySettingsTest, AProxyScriptChoosesTheProxy) {
  const NoProxyVariables variables;
  testing::ScriptedHttpProxy proxy;
  const std::string absent_proxy = "127.0.0.1:1";
  auto script = [](const std::string& answer) {
    return "function FindProxyForURL(url, host) { return \"" + answer + "\"; }\n";
  };
  proxy.serve_file("/ours.pac", script("PROXY " + proxy.address()));
  proxy.serve_file("/direct.pac", script("DIRECT"));
  proxy.serve_file("/absent.pac", script("PROXY " + absent_proxy));
  const std::string scripts = "http://" + proxy.address();
  struct Case {
    const char* what;
    std::string script_url;
    std::string named_proxy;  // the settings' own proxy
    bool reaches_server;
    bool through_proxy;
  };
  const Case cases[] = {
      {"the script names our proxy", scripts + "/ours.pac", "", true, true},
      {"the script says DIRECT over the named proxy", scripts + "/direct.pac", absent_proxy, true,
       false},
      {"the script names a proxy that is not there", scripts + "/absent.pac", "", false, false},
      {"the script is not found: the named proxy serves", scripts + "/missing.pac", proxy.address(),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InternetSettingsProxy settings(c.named_proxy, "", c.script_url);
    ScriptedHttpsServer server(record_reply);
    const std::size_t events_before = proxy.events().size();
    auto fetched = fetch_feed(server);
    EXPECT_EQ(fetched.has_value(), c.reaches_server)
        << (fetched ? *fetched : fetched.error().text());
    const std::vector<std::string> events = proxy.events();
    const std::string tunnel = "tunnel 127.0.0.1:" + std::to_string(server.port());
    const bool tunnelled = std::find(events.begin() + static_cast<std::ptrdiff_t>(events_before),
                                     events.end(), tunnel) != events.end();
    EXPECT_EQ(tunnelled, c.through_proxy);
    EXPECT_NE(std::find(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end(),
                        "GET " + c.script_url.substr(scripts.size())),
              events.end())
        << "the script was asked for";
  }
}

// What a proxy asking for a login saw of one feed request, its CONNECT lines left out: the login
// messages in order, then "tunnel 127.0.0.1:PORT" once it let the request through.
struct LoginExchange {
  Result<std::string> fetched;
  std::vector<std::string> seen;
  std::string tunnel;  // the tunnel line it would show
};

// Fetches the feed through a proxy that asks for `login` (its Basic login "player:s3cret"):
// given as the proxy variable with that login in its address, or else as the Internet settings'
// proxy without one.
LoginExchange exchange_with(testing::ScriptedHttpProxy::Login login, bool login_in_variable) {
  const NoProxyVariables variables;
  testing::ScriptedHttpProxy proxy(login, "player:s3cret");
  const InternetSettingsProxy settings(login_in_variable ? "" : proxy.address(), "");
  std::optional<ScopedVariable> named;
  if (login_in_variable) {
    named.emplace("https_proxy", ("http://player:s3cret@" + proxy.address()).c_str());
  }
  ScriptedHttpsServer server(record_reply);
  LoginExchange exchange{fetch_feed(server), proxy.events(),
                         "tunnel 127.0.0.1:" + std::to_string(server.port())};
  std::erase_if(exchange.seen,
                [](const std::string& event) { return event.starts_with("CONNECT "); });
  return exchange;
}

// A proxy that asks for a login gets the user and password in the proxy's address, by NTLM
// (through the system's security packages) or by Basic.
TEST(WindowsProxySettingsTest, AProxyAskingForALoginGetsTheOneInItsAddress) {
  using Login = testing::ScriptedHttpProxy::Login;
  {
    SCOPED_TRACE("NTLM");
    const LoginExchange ntlm = exchange_with(Login::Ntlm, true);
    ASSERT_TRUE(ntlm.fetched) << ntlm.fetched.error().text() << ::testing::PrintToString(ntlm.seen);
    EXPECT_EQ(ntlm.seen, (std::vector<std::string>{"NTLM negotiate", "NTLM authenticate \\player",
                                                   ntlm.tunnel}));
  }
  {
    SCOPED_TRACE("Basic");
    const LoginExchange basic = exchange_with(Login::Basic, true);
    ASSERT_TRUE(basic.fetched) << basic.fetched.error().text();
    EXPECT_EQ(basic.seen, (std::vector<std::string>{"Basic player", basic.tunnel}));
  }
}

// Wine's NTLM runs through Samba's ntlm_auth, which answers with the user's own logon only from
// the credentials winbindd keeps for a domain member: it sends the negotiate message, and then
// asks for a password.
constexpr const char* WINE_HAS_NO_CACHED_LOGON =
    "Wine's ntlm_auth found no cached logon here (it needs a domain's winbindd): the negotiate "
    "message is sent, the authenticate message needs real Windows";

// A proxy of the Internet settings that asks for NTLM gets the user's own logon, with no name or
// password of the launcher's.
TEST(WindowsProxySettingsTest, AProxyAskingForNtlmGetsTheUsersOwnLogon) {
  const LoginExchange own = exchange_with(testing::ScriptedHttpProxy::Login::Ntlm, false);
  // Whether Wine has a logon to offer depends on the machine's winbind: where it has none, the
  // exchange stops after the negotiate message; where it has one (even an anonymous one), the
  // exchange completes as on Windows.
  if (testing::under_wine() && own.seen == std::vector<std::string>{"NTLM negotiate"}) {
    EXPECT_FALSE(own.fetched);
    GTEST_SKIP() << WINE_HAS_NO_CACHED_LOGON;
  }
  ASSERT_TRUE(own.fetched) << own.fetched.error().text() << ::testing::PrintToString(own.seen);
  ASSERT_EQ(own.seen.size(), 3U) << ::testing::PrintToString(own.seen);
  EXPECT_EQ(own.seen[0], "NTLM negotiate");
  EXPECT_TRUE(own.seen[1].starts_with("NTLM authenticate ")) << own.seen[1];
  EXPECT_EQ(own.seen[2], own.tunnel);
}

}  // namespace
}  // namespace brimhold
