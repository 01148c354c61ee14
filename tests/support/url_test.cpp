/*
 * Checks that Url::parse_absolute splits an absolute URL into a lower-cased scheme, host, port and
 * path, and refuses relative or malformed text with a non-empty error.
 */
#include "support/url.hpp"

#include <gtest/gtest.h>

namespace brimhold {
namespace {

TEST(UrlTest, ParsesAbsoluteUrlsIntoTheirParts) {
  auto url = Url::parse_absolute("HTTPS://releases.example:8443/downloads/launcher-feed.json");
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "releases.example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/downloads/launcher-feed.json");
  EXPECT_EQ(url->text(), "https://releases.example:8443/downloads/launcher-feed.json");

  auto plain = Url::parse_absolute("https://releases.example/feed.json");
  ASSERT_TRUE(plain);
  // No port in the text: https supplies 443.
  EXPECT_EQ(plain->port(), 443);
  auto other = Url::parse_absolute("gopherx://host/x");
  ASSERT_TRUE(other) << "any scheme parses; callers decide";
  EXPECT_EQ(other->scheme(), "gopherx");
  // A scheme without a known default port reports 0 instead of being refused.
  EXPECT_EQ(other->port(), 0);
}

TEST(UrlTest, RefusesWhatIsNotAnAbsoluteUrl) {
  // The last text fails on its port: 99999 is above 65535, the largest a port can be.
  for (const char* text : {"", "/downloads/launcher-feed.json", "releases.example/feed.json",
                           "https://", "https://exa mple/", "https://host:99999/"}) {
    auto refused = Url::parse_absolute(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_FALSE(refused.error().text().empty());
  }
}

}  // namespace
}  // namespace brimhold
