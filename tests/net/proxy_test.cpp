// The release record request and range requests through a company's HTTP proxy (tinyproxy on
// 127.0.0.1, reached through the standard proxy variables): the server's answer is judged, never
// the proxy's, and a proxy that refuses the tunnel or is not there fails like a server that
// cannot be reached.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness/http_proxy.hpp"
#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "net/artifact_download.hpp"
#include "net/release_metadata.hpp"
#include "net_fixture.hpp"
#include "platform/file.hpp"
#include "storage/test_sink.hpp"

namespace brimhold {
namespace {

using testing::HttpProxy;
using testing::ScopedHttpsProxy;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;
using testing::TestSink;

// Serves as the artifact's full size for ranges and as the body limit for the feed. The spoiled
// Content-Range below spells it out as 100000, so the two must change together.
constexpr std::uint64_t TOTAL = 100'000;
constexpr const char* ARTIFACT_PATH = "/downloads/launcher-content/a.pwr";

enum class Request { Feed, Range };

// What one request through the proxy gave.
struct Outcome {
  Status status;
  std::string body;  // the feed's body, or what the range appended to the ".part"
};

// Sends the feed request, or a range request for bytes 1000 to 4999 of the artifact, to `server`
// with the proxy variables as the caller left them.
Outcome send_request(Request request, const ScriptedHttpsServer& server) {
  // The directory and the context are new for each call, so no case sees another's ".part" or
  // reuses its connection.
  TempDir dir;
  LauncherContext context = testing::server_context(server.base_url(), dir / "game");
  if (request == Request::Feed) {
    auto fetched = fetch_release_metadata(context, context.feed_url, TOTAL);
    if (!fetched) {
      // A refused feed has no body to show, so the body check in the tests tells something about
      // refusals only for ranges.
      return {fail(std::move(fetched.error())), ""};
    }
    return {{}, *fetched};
  }
  auto url = Url::parse_absolute(server.base_url() + ARTIFACT_PATH);
  auto file = platform::open_for_appending(dir / "a.part");
  TestSink sink;
  // Both ends are inclusive: 1,000 to 4,999 is 4,000 bytes. The file starts empty although the
  // range starts at 1,000, so afterwards it holds just what this request appended.
  Status result = download_range(context, *url, *file, 1'000, 4'999, TOTAL, *sink.get());
  return {std::move(result), testing::read_file(dir / "a.part")};
}

// The proxy sees only this line of a request, since the rest runs encrypted through the tunnel.
// The port ties the line to one particular server.
std::string connect_line(const ScriptedHttpsServer& server) {
  return "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1";
}

// The server's well-formed answers, spoiled by some cases.
ScriptedReply serve(const ScriptedRequest& request, const std::string& content) {
  if (request.target == ARTIFACT_PATH) {
    return testing::range_reply(request, content);
  }
  return ScriptedReply::with_body(200, "feed body");
}

// One proxy serves all the cases, while each case starts its own server. Proxy requests therefore
// pile up over the loop, and server requests are counted per case.
TEST(ProxyTest, TheServersAnswerIsJudgedNotTheProxys) {
  HttpProxy proxy;
  ScopedHttpsProxy variables(proxy.url());
  const std::string content = testing::artifact_content(TOTAL);
  auto status = [](int code) {
    return [code](const ScriptedRequest&) {
      // The Location header names another path on the same server. A client that followed the 302
      // would send a second request, which the count of one below would catch.
      return ScriptedReply::with_body(code, "refused")
          .header("Location", "/downloads/launcher-feed-2.json");
    };
  };
  struct Case {
    const char* what;
    Request request;
    std::function<ScriptedReply(const ScriptedRequest&)> reply;
    const char* expected;  // empty: accepted
    std::string body;      // what an accepted request gives
  };
  const Case cases[] = {
      {"feed", Request::Feed, [&](const ScriptedRequest& r) { return serve(r, content); }, "",
       "feed body"},
      {"feed 404", Request::Feed, status(404), "Release server returned HTTP 404 Not Found", ""},
      {"feed 302", Request::Feed, status(302), "Release server returned HTTP 302 Found", ""},
      {"resumed range", Request::Range, [&](const ScriptedRequest& r) { return serve(r, content); },
       "", content.substr(1'000, 4'000)},
      {"range 404", Request::Range, status(404), "Download server returned HTTP 404 Not Found", ""},
      {"range 302", Request::Range, status(302), "Download server returned HTTP 302 Found", ""},
      {"range with another Content-Range", Request::Range,
       [&](const ScriptedRequest& r) {
         ScriptedReply reply = serve(r, content);
         // Length and total are right for the request: 0-3999 is 4,000 bytes of 100,000. Only the
         // start differs from the 1,000 asked for, so a check of sizes alone would let the wrong
         // bytes into the ".part".
         return std::move(
             reply.without_header("Content-Range").header("Content-Range", "bytes 0-3999/100000"));
       },
       "Server returned an unexpected download range", ""},
      {"range with another length", Request::Range,
       [&](const ScriptedRequest& r) {
         ScriptedReply reply = serve(r, content);
         // The Content-Range stays correct and the length is one more than the 4,000 bytes it
         // spans, so only comparing the two headers' claims can refuse this answer.
         return std::move(reply.without_header("Content-Length").header("Content-Length", "4001"));
       },
       "Server returned an unexpected download length", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpsServer server(c.reply);
    Outcome outcome = send_request(c.request, server);
    if (std::string(c.expected).empty()) {
      ASSERT_TRUE(outcome.status) << outcome.status.error().text();
    } else {
      ASSERT_FALSE(outcome.status);
      EXPECT_EQ(outcome.status.error().text(), c.expected);
    }
    // For a refused range the expected body is empty: neither the "refused" text nor wrongly
    // placed bytes may reach the ".part", where a later resume would build on them.
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_EQ(server.requests().size(), 1u);
    // The last entry is taken because earlier cases have left their own CONNECT lines in the
    // shared proxy.
    EXPECT_EQ(proxy.requests().back(), connect_line(server))
        << "the request went through the proxy";
  }
}

// The login is checked by the proxy before it opens a tunnel, so a missing or wrong one must show
// up both as a failed fetch and as a server that saw no request.
TEST(ProxyTest, AProxyThatAsksForALoginGetsTheOneInItsAddress) {
  HttpProxy proxy(HttpProxy::Tunnels::Any, HttpProxy::Login{"player", "s3cret"});
  struct Case {
    const char* what;
    std::string proxy_url;
    bool reaches_server;
  };
  const Case cases[] = {
      {"the proxy's address with its login", proxy.url_with_login("player", "s3cret"), true},
      {"the proxy's address alone", proxy.url(), false},
      {"another password", proxy.url_with_login("player", "other"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The variables last for one pass of the loop, so a login from one case cannot help the next.
    ScopedHttpsProxy variables(c.proxy_url);
    ScriptedHttpsServer server(
        [](const ScriptedRequest&) { return ScriptedReply::with_body(200, "feed body"); });
    Outcome outcome = send_request(Request::Feed, server);
    EXPECT_EQ(outcome.status.has_value(), c.reaches_server)
        << (outcome.status ? outcome.body : outcome.status.error().text());
    EXPECT_EQ(server.requests().size(), c.reaches_server ? 1U : 0U);
  }
}

TEST(ProxyTest, AProxyThatRefusesTheTunnelOrIsNotThereIsAFailedConnection) {
  // This proxy is running but turns down a CONNECT to the test server's port, as its log line
  // checked below shows. The absent one covers the case where not even the proxy answers.
  HttpProxy refusing(HttpProxy::Tunnels::StandardOnly);
  const std::string absent = testing::absent_proxy_url();
  struct Case {
    const char* what;
    std::string proxy_url;
    Request request;
    const char* expected;  // the launcher's own message, over the client's text
  };
  const Case cases[] = {
      {"feed through a refusing proxy", refusing.url(), Request::Feed,
       "Connect to the Brimhold release server"},
      {"range through a refusing proxy", refusing.url(), Request::Range, "Download game content"},
      {"feed through an absent proxy", absent, Request::Feed,
       "Connect to the Brimhold release server"},
      {"range through an absent proxy", absent, Request::Range, "Download game content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHttpsProxy variables(c.proxy_url);
    ScriptedHttpsServer server(
        [](const ScriptedRequest&) { return ScriptedReply::with_body(200, "never sent"); });
    Outcome outcome = send_request(c.request, server);
    ASSERT_FALSE(outcome.status);
    const Error& error = outcome.status.error();
    EXPECT_EQ(error.message(), c.expected);
    // Two links: the launcher's message outside and the client's reason inside. The outer one is
    // the same for both kinds of proxy failure, so only the inner one tells them apart.
    ASSERT_EQ(error.chain().size(), 2u) << error.text();
    EXPECT_EQ(outcome.body, "");
    EXPECT_TRUE(server.requests().empty());
    // Only the refusing proxy has a request list and a log to look at.
    if (c.proxy_url == refusing.url()) {
      EXPECT_EQ(refusing.requests().back(), connect_line(server));
      EXPECT_NE(
          refusing.log().find("Refused CONNECT method on port " + std::to_string(server.port())),
          std::string::npos);
      // The proxy's 403 must stay readable in the full text, as the outer message does not say
      // that a proxy was the cause.
      EXPECT_NE(error.text().find("403"), std::string::npos) << error.text();
    }
  }
}

}  // namespace
}  // namespace brimhold
