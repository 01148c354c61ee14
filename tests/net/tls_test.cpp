// The client really checks the server's certificate and host name.
#include <gtest/gtest.h>

#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "harness/test_certificates.hpp"
#include "net/release_metadata.hpp"
#include "net_fixture.hpp"

namespace brimhold {
namespace {

using testing::CertificateFiles;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;

// Runs one fetch against a server that shows the given certificate. Without the test CA, the
// context's client is replaced before the first request, and everything else stays the same.
Result<std::string> fetch_from(const CertificateFiles& certificate, bool trust_test_ca = true) {
  testing::TempDir dir;
  ScriptedHttpsServer server(
      [](const ScriptedRequest&) { return ScriptedReply::with_body(200, "record"); }, certificate);
  LauncherContext context = testing::server_context(server.base_url(), dir / "game");
  if (!trust_test_ca) {
    // The system's store, which knows nothing of the test CA.
    context.http_client = *HttpClient::create(HttpClientSettings{});
  }
  auto fetched = fetch_release_metadata(context, context.feed_url, 1'000);
  // Checked on every call: if the fetch failed, the server must not have seen a request, so
  // nothing was sent before the certificate was accepted.
  EXPECT_TRUE(server.requests().empty() || fetched) << "no request crosses a refused handshake";
  return fetched;
}

// The counterpart to the refusals below: with the same setup and a good certificate the fetch
// works, so those failures are due to the certificate or the trust in it.
TEST(TlsTest, TrustedCertificateForTheHostIsAccepted) {
  auto fetched = fetch_from(testing::test_certificates().server);
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(*fetched, "record");
}

TEST(TlsTest, BadCertificatesAreRefused) {
  const testing::TestCertificates& certificates = testing::test_certificates();
  struct Case {
    const char* what;
    const CertificateFiles& certificate;
    bool trust_test_ca;
  };
  // The first three change the certificate and keep the CA trusted. The last uses the certificate
  // accepted above and changes only the trust.
  const Case cases[] = {
      {"another host's certificate", certificates.other_host, true},
      {"an expired certificate", certificates.expired, true},
      {"a self-signed certificate", certificates.self_signed, true},
      {"a CA the system store does not hold", certificates.server, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fetched = fetch_from(c.certificate, c.trust_test_ca);
    ASSERT_FALSE(fetched);
    // The outer message is the one for a server that cannot be reached; the TLS reason is in the
    // inner link.
    EXPECT_EQ(fetched.error().message(), "Connect to the Brimhold release server");
    EXPECT_GE(fetched.error().chain().size(), 2u);
  }
}

}  // namespace
}  // namespace brimhold
