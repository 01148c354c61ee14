/*
 * Checks that compiled_in_settings() returns the values the build was given, which reach this test
 * as macros, and that the engine digest matches the engine file built beside it.
 */
#include <gtest/gtest.h>

#include "context/launcher_settings.hpp"
#include "harness/program_runner.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

TEST(BuildSettingsTest, CompiledInValuesComeFromTheBuild) {
  const LauncherSettings settings = compiled_in_settings();
  EXPECT_EQ(settings.release_feed_url, BRIMHOLD_EXPECTED_FEED_URL);
  EXPECT_EQ(settings.publisher_key_hex, BRIMHOLD_EXPECTED_PUBLISHER_KEY_HEX);
  EXPECT_EQ(settings.ca_bundle, BRIMHOLD_EXPECTED_CA_BUNDLE);
  // 32 bytes in hex make 64 characters, a length required even of a build without an engine, where
  // the next test is skipped.
  EXPECT_EQ(settings.engine_sha256_hex.size(), 64U);
}

TEST(BuildSettingsTest, EngineDigestIsThatOfTheEngineBuiltAlongside) {
#ifdef BRIMHOLD_HAS_ENGINE
  auto digest = sha256_file(testing::built_program("bin/tools/butler"));
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(compiled_in_settings().engine_sha256_hex, *digest);
#else
  GTEST_SKIP() << "this build has no update engine";
#endif
}

}  // namespace
}  // namespace brimhold
