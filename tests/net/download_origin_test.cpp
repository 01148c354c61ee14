// The one trusted origin: which addresses the launcher may fetch.
#include "net/download_origin.hpp"

#include <gtest/gtest.h>

#include "harness/temp_dir.hpp"
#include "net_fixture.hpp"

namespace brimhold {
namespace {

TEST(CheckDownloadOriginTest, OnlyTheFeedsOriginWithoutExtras) {
  testing::TempDir dir;
  // No server is needed: the rule looks at addresses only.
  LauncherContext context = testing::server_context("https://releases.brimhold.test", dir / "game");
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://releases.brimhold.test/downloads/launcher-content/a.pwr", true},
      {"https://releases.brimhold.test:443/downloads/launcher-content/a.pwr", true},
      {"https://Releases.Brimhold.TEST/downloads/a.pwr", true},
      {"HTTPS://releases.brimhold.test/a.pwr", true},
      {"https://releases.brimhold.test:8443/a.pwr", false},
      {"http://releases.brimhold.test/a.pwr", false},
      {"http://releases.brimhold.test:443/a.pwr", false},
      {"https://cdn.releases.brimhold.test/a.pwr", false},
      {"https://brimhold.test/a.pwr", false},
      {"https://releases.brimhold.test.evil.example/a.pwr", false},
      {"https://user@releases.brimhold.test/a.pwr", false},
      {"https://user:secret@releases.brimhold.test/a.pwr", false},
      {"https://:secret@releases.brimhold.test/a.pwr", false},
      {"https://@releases.brimhold.test/a.pwr", false},
      {"https://releases.brimhold.test/a.pwr?", false},
      {"https://releases.brimhold.test/a.pwr?#", false},
      {"https://releases.brimhold.test?", false},
      {"https://releases.brimhold.test/a.pwr?version=2", false},
      {"https://releases.brimhold.test/a.pwr#", false},
      {"https://releases.brimhold.test/a.pwr#part", false},
      {"ftp://releases.brimhold.test/a.pwr", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = Url::parse_absolute(c.url);
    ASSERT_TRUE(url) << url.error().text();
    Status checked = check_download_origin(context, *url);
    EXPECT_EQ(static_cast<bool>(checked), c.allowed);
    if (!checked) {
      EXPECT_EQ(checked.error().text(), "Update downloads must use the trusted HTTPS origin");
    }
  }
}

TEST(CheckDownloadOriginTest, FeedWithQueryFragmentOrUserIsRefusedToo) {
  testing::TempDir dir;
  for (const char* feed : {"https://releases.brimhold.test/downloads/launcher-feed.json?",
                           "https://releases.brimhold.test/downloads/launcher-feed.json#top",
                           "https://ops@releases.brimhold.test/downloads/launcher-feed.json"}) {
    SCOPED_TRACE(feed);
    LauncherSettings settings{.release_feed_url = feed,
                              .publisher_key_hex = std::string(64, '0'),
                              .engine_sha256_hex = std::string(64, 'a'),
                              .ca_bundle = ""};
    auto context = build_launcher_context((dir / "game").string(), settings, dir / "launcher");
    ASSERT_TRUE(context) << context.error().text();
    EXPECT_FALSE(check_download_origin(*context, context->feed_url));
  }
}

TEST(CheckDownloadOriginTest, ArtifactPathsResolveAgainstTheFeed) {
  auto feed = Url::parse_absolute("https://releases.brimhold.test/downloads/launcher-feed.json");
  ASSERT_TRUE(feed);
  struct Case {
    const char* reference;
    const char* resolved;
  };
  const Case cases[] = {
      {"/downloads/launcher-content/a.pwr",
       "https://releases.brimhold.test/downloads/launcher-content/a.pwr"},
      {"launcher-content/a.pwr", "https://releases.brimhold.test/downloads/launcher-content/a.pwr"},
      {"../a.pwr", "https://releases.brimhold.test/a.pwr"},
      {"https://elsewhere.test/a.pwr", "https://elsewhere.test/a.pwr"},
  };
  for (const Case& c : cases) {
    auto url = feed->resolve(c.reference);
    ASSERT_TRUE(url) << c.reference;
    EXPECT_EQ(url->text(), c.resolved);
  }
  // An empty query or fragment is there all the same; a "?" inside the fragment is no query.
  struct Extras {
    const char* reference;
    bool query;
    bool fragment;
  };
  const Extras extras[] = {
      {"/a.pwr?", true, false}, {"?", true, false},        {"/a.pwr?#", true, true},
      {"/a.pwr#", false, true}, {"/a.pwr#?", false, true}, {"/a.pwr", false, false},
  };
  for (const Extras& c : extras) {
    SCOPED_TRACE(c.reference);
    auto url = feed->resolve(c.reference);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(url->has_query(), c.query);
    EXPECT_EQ(url->has_fragment(), c.fragment);
  }
}

}  // namespace
}  // namespace brimhold
