// The build settings of a build whose CA path is written the Windows way, with backslashes: the
// compiled-in value and the test's expectation are both the path exactly as written.
#include <gtest/gtest.h>

#include "context/launcher_settings.hpp"

namespace brimhold {
namespace {

TEST(BackslashedBuildSettingsTest, ACaPathWithBackslashesIsCompiledInAsWritten) {
  const LauncherSettings settings = compiled_in_settings();
  EXPECT_EQ(settings.ca_bundle, R"(C:\certs\ca.pem)");
  EXPECT_EQ(settings.ca_bundle, BRIMHOLD_EXPECTED_CA_BUNDLE);
  EXPECT_EQ(settings.release_feed_url, BRIMHOLD_EXPECTED_FEED_URL);
}

}  // namespace
}  // namespace brimhold
