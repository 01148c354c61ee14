// The release record request against a scripted server: what comes back, and every refusal.
#include "net/release_metadata.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "net_fixture.hpp"

namespace brimhold {
namespace {

using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;

// Kept small so that bodies just under and over it are cheap to build. The declared length of 1001
// below is this limit plus one.
constexpr std::uint64_t LIMIT = 1'000;

// Each test or case makes its own, which gives it a separate installation directory. The context
// is built anew in every fetch because it depends on the server's port.
struct Fetch {
  TempDir dir;

  Result<std::string> fetch(const ScriptedHttpsServer& server, std::string_view path = "") {
    LauncherContext context = testing::server_context(server.base_url(), dir / "game");
    // An empty path asks for the context's own feed address, as the launcher would. Any other path
    // is put on the same host and port, so a refusal is then due to the path or query and not to
    // the host.
    if (path.empty()) {
      return fetch_release_metadata(context, context.feed_url, LIMIT);
    }
    auto url = Url::parse_absolute(server.base_url() + std::string(path));
    return fetch_release_metadata(context, *url, LIMIT);
  }
};

TEST(FetchReleaseMetadataTest, ReturnsTheBodyAsSent) {
  Fetch fetch;
  // The closing line break is part of the check: trimming or rewriting the text would change the
  // bytes handed on.
  const std::string body = "{\"not\": \"checked here\"}\r\n";
  ScriptedHttpsServer server(
      [&](const ScriptedRequest&) { return ScriptedReply::with_body(200, body); });
  auto fetched = fetch.fetch(server);
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(*fetched, body);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/downloads/launcher-feed.json");
  // The version is spelled out here, so a change to the client's User-Agent has to be made in this
  // test too.
  EXPECT_EQ(requests[0].header("User-Agent"), "BrimholdLauncher/0.1.4");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_FALSE(requests[0].header("Accept-Encoding")) << "no content encoding is asked for";
}

TEST(FetchReleaseMetadataTest, BodiesAtAndAroundTheLimit) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string expected;  // the body, or the error text
    // A separate flag is needed because an empty expected text is a valid result: the 204 case is
    // accepted with no body.
    bool ok;
  };
  const std::string at_limit(LIMIT, 'x');
  const std::string over_limit(LIMIT + 1, 'x');
  ScriptedReply declared_large = ScriptedReply::with_body(200, "short");
  // The header declares 1,001 bytes and only the 5 of "short" follow before the close. A client
  // that counted received bytes alone would report a cut-off body, so the expected message shows
  // that the declared length is judged by itself.
  declared_large.without_header("Content-Length").header("Content-Length", "1001");
  declared_large.end = ScriptedReply::End::Close;
  ScriptedReply endless = ScriptedReply::chunked(200, std::string(100'000, 'y'));
  // After 100,000 bytes the server goes quiet without ending the body. The fetch has to stop once
  // it passes 1,000 bytes; waiting for the end would give a timeout instead of the size error.
  endless.end = ScriptedReply::End::Stall;
  // The limit is inclusive: 1,000 bytes pass and 1,001 do not. The chunked replies carry no
  // Content-Length, so there only the count of bytes read can decide.
  const Case cases[] = {
      {"204 with an empty body is handed on", ScriptedReply::with_body(204, ""), "", true},
      {"exactly the limit without Content-Length", ScriptedReply::chunked(200, at_limit), at_limit,
       true},
      {"one byte over without Content-Length", ScriptedReply::chunked(200, over_limit),
       "Release metadata is too large", false},
      {"one byte over with Content-Length", ScriptedReply::with_body(200, over_limit),
       "Release metadata is too large", false},
      {"declared over the limit, fewer bytes sent", declared_large, "Release metadata is too large",
       false},
      {"a body that never ends is not read to its end", endless, "Release metadata is too large",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fetch fetch;
    ScriptedHttpsServer server([&](const ScriptedRequest&) { return c.reply; });
    auto fetched = fetch.fetch(server);
    if (c.ok) {
      ASSERT_TRUE(fetched) << fetched.error().text();
      EXPECT_EQ(*fetched, c.expected);
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().text(), c.expected);
    }
  }
}

TEST(FetchReleaseMetadataTest, StatusesOutsideTwoHundredsAreRefused) {
  struct Case {
    int status;
    const char* expected;
  };
  // The reason phrase is looked up from the code, and 599 has none, so its message falls back to a
  // placeholder and still shows the number.
  const Case cases[] = {
      {404, "Release server returned HTTP 404 Not Found"},
      {302, "Release server returned HTTP 302 Found"},
      {500, "Release server returned HTTP 500 Internal Server Error"},
      {418, "Release server returned HTTP 418 I'm a teapot"},
      {599, "Release server returned HTTP 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Fetch fetch;
    ScriptedHttpsServer server([&](const ScriptedRequest& request) {
      // The redirect points at the same host; it must not be followed.
      return ScriptedReply::with_body(c.status, "body")
          .header("Location", "https://127.0.0.1:" + std::to_string(request.connection) + "/x");
    });
    auto fetched = fetch.fetch(server);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().text(), c.expected);
    // A single request also shows that a refusal is final here: even a 500 is not tried again.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(FetchReleaseMetadataTest, ServerThatNeverAnswersTimesOut) {
  Fetch fetch;
  // The server takes the request and sends nothing, so the fetch ends by the fixture's short time
  // limit of 1.5 seconds.
  ScriptedHttpsServer server([](const ScriptedRequest&) { return ScriptedReply::silence(); });
  auto fetched = fetch.fetch(server);
  ASSERT_FALSE(fetched);
  // The launcher's message wraps the client's own error, and the words "timed out" come from that
  // inner part.
  ASSERT_GE(fetched.error().chain().size(), 2u);
  EXPECT_EQ(fetched.error().message(), "Connect to the Brimhold release server");
  EXPECT_NE(fetched.error().text().find("timed out"), std::string::npos) << fetched.error().text();
}

TEST(FetchReleaseMetadataTest, BodyCutShortIsTheClientsErrorAlone) {
  Fetch fetch;
  ScriptedHttpsServer server([](const ScriptedRequest&) {
    ScriptedReply reply = ScriptedReply::with_body(200, std::string(500, 'z'));
    // 100 of the declared 500 bytes arrive, well under the size limit, so the early close is the
    // only thing wrong.
    reply.send_bytes = 100;
    reply.end = ScriptedReply::End::Close;
    return reply;
  });
  auto fetched = fetch.fetch(server);
  ASSERT_FALSE(fetched);
  // One link means that no "Connect to" message is put around the error: the server had already
  // answered, and such a message would mislead.
  EXPECT_EQ(fetched.error().chain().size(), 1u) << fetched.error().text();
}

TEST(FetchReleaseMetadataTest, AddressOffTheOriginIsRefusedWithoutARequest) {
  Fetch fetch;
  ScriptedHttpsServer server(
      [](const ScriptedRequest&) { return ScriptedReply::with_body(200, "x"); });
  // Host, port and path are those of the accepted feed address. The bare "?" with nothing after it
  // is enough for a refusal, which comes before anything is sent.
  auto fetched = fetch.fetch(server, "/downloads/launcher-feed.json?");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text(), "Update downloads must use the trusted HTTPS origin");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace brimhold
