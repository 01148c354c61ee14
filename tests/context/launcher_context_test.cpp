/*
 * Exercises build_launcher_context, which turns an install path, settings and a launcher path into
 * either a context or the error of the first step that failed. The tests start from one valid set
 * of settings and spoil single values in copies of it. Inputs with several faults at once pin the
 * order of the checks: the install path, links included, comes before the feed address, and the
 * feed address before the key. Nothing needs to exist on disk for a context to be built.
 */
#include "context/launcher_context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* FEED = "https://releases.brimhold.test/downloads/launcher-feed.json";
const std::string KEY_HEX = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// Well formed but the digest of no real file: these tests only follow the value into the context
// and hash no engine.
const std::string ENGINE_HEX(64, 'a');
const std::string PROGRAM_SUFFIX(platform::program_file_suffix());

// Returns a fresh copy on each call, so a test can change one field without affecting another
// case.
LauncherSettings settings() {
  return LauncherSettings{.release_feed_url = FEED,
                          .publisher_key_hex = KEY_HEX,
                          .engine_sha256_hex = ENGINE_HEX,
                          .ca_bundle = ""};
}

TEST(LauncherContextTest, HoldsTheRootFeedEngineAndKey) {
  TempDir dir;
  const fs::path launcher = dir / "Launcher/brimhold-launcher";
  auto context = build_launcher_context((dir / "Games/Brimhold").string(), settings(), launcher);
  ASSERT_TRUE(context) << context.error().text();

  EXPECT_EQ(context->install_root, dir / "Games/Brimhold");
  EXPECT_EQ(context->feed_url.text(), FEED);
  EXPECT_EQ(context->feed_url.scheme(), "https");
  // The launcher's folder, one separator, then the relative path unchanged; no "tools" folder
  // exists and none is needed yet.
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  // Compared as text because path equality works element by element: it would accept a doubled
  // separator, and on Windows a backslash in place of the slash in "tools/butler".
  EXPECT_EQ(platform::path_text(context->engine_path),
            platform::path_text(dir / "Launcher") + separator + "tools/butler" + PROGRAM_SUFFIX);
  EXPECT_EQ(context->engine_sha256, ENGINE_HEX);
  // The context holds the key decoded, so it is turned back into hex for the comparison.
  EXPECT_EQ(to_hex(context->publisher_key), KEY_HEX);
  EXPECT_FALSE(fs::exists(dir / "Games")) << "building a context touches no installation";
}

TEST(LauncherContextTest, RunningLauncherFolderHoldsTheEngine) {
  TempDir dir;
  // With no launcher argument the running program's own location is used, which here is the test
  // binary.
  auto context = build_launcher_context((dir / "game").string(), settings());
  ASSERT_TRUE(context) << context.error().text();
  // The folder that holds this test program.
  EXPECT_EQ(context->engine_path.filename(), "butler" + PROGRAM_SUFFIX);
  // Two steps up from tools/butler: the first parent is tools, the second the launcher's folder.
  // The check below depends on the test binary being named context_tests.
  const fs::path launcher_folder = context->engine_path.parent_path().parent_path();
  EXPECT_TRUE(fs::is_regular_file(launcher_folder / ("context_tests" + PROGRAM_SUFFIX)))
      << context->engine_path;
}

TEST(LauncherContextTest, FirstFailingStepDecides) {
  TempDir dir;
  const std::string good_path = (dir / "game").string();
  const fs::path launcher = dir / "brimhold-launcher";
  struct Case {
    const char* what;
    std::string install_path;
    LauncherSettings settings;
    fs::path launcher;
    std::string expected;
  };
  // Each variant below differs from the valid settings in one field, so a refusal can only come
  // from that field.
  LauncherSettings http = settings();
  http.release_feed_url = "http://releases.brimhold.test/downloads/launcher-feed.json";
  LauncherSettings ftp = settings();
  ftp.release_feed_url = "ftp://releases.brimhold.test/downloads/launcher-feed.json";
  LauncherSettings odd_scheme = settings();
  odd_scheme.release_feed_url = "brimhold://releases.brimhold.test/launcher-feed.json";
  LauncherSettings relative = settings();
  relative.release_feed_url = "/downloads/launcher-feed.json";
  LauncherSettings upper_key = settings();
  upper_key.publisher_key_hex = "3D4017C3E843895A92B70AA74D1B7EBC9C982CCF2EC4968CC0CD55F12AF4660C";
  LauncherSettings short_key = settings();
  // Dropping the first digit leaves 63 characters, all still lowercase hex, so only the length is
  // wrong.
  short_key.publisher_key_hex = KEY_HEX.substr(1);
  // Starts from the http variant and empties the key as well. With a good path the feed error must
  // win, and with the relative path "game" the path error must win over both.
  LauncherSettings everything_wrong = http;
  everything_wrong.publisher_key_hex = "";

  const Case cases[] = {
      {"refused path wins over a malformed setting", "game", everything_wrong, launcher,
       "Choose an absolute installation path"},
      {"http feed", good_path, http, launcher, "The release feed must use HTTPS"},
      {"ftp feed", good_path, ftp, launcher, "The release feed must use HTTPS"},
      {"unknown scheme", good_path, odd_scheme, launcher, "The release feed must use HTTPS"},
      {"feed before key", good_path, everything_wrong, launcher, "The release feed must use HTTPS"},
      {"uppercase key", good_path, upper_key, launcher,
       "Expected a lowercase SHA-256 or key hex value"},
      {"short key", good_path, short_key, launcher,
       "Expected a lowercase SHA-256 or key hex value"},
      {"launcher without a folder", good_path, settings(), "brimhold-launcher",
       "Launcher has no parent directory"},
  };
  for (const Case& c : cases) {
    auto refused = build_launcher_context(c.install_path, c.settings, c.launcher);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().text(), c.expected) << c.what;
  }

  // A relative feed address fails in the URL parser, with the parser's own words.
  auto relative_feed = build_launcher_context(good_path, relative, launcher);
  ASSERT_FALSE(relative_feed);
  // Only the difference from the HTTPS message is checked, so the parser can change its wording
  // without breaking this test.
  EXPECT_NE(relative_feed.error().text(), "The release feed must use HTTPS");
}

TEST(LauncherContextTest, RootLinkIsRefusedBeforeTheSettings) {
  TempDir dir;
  fs::create_directory(dir / "real");
  const testing::FolderLink link(dir / "real", dir / "link");
  // The http feed is a second fault, there to show the order: if the settings were checked first,
  // the HTTPS message would come back instead of the link's.
  LauncherSettings http = settings();
  http.release_feed_url = "http://releases.brimhold.test/downloads/launcher-feed.json";
  auto refused = build_launcher_context((dir / "link/game").string(), http, dir / "launcher");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text(), "The release feed must use HTTPS");
  // The install path is link/game, so the link is a parent of the root and not the root itself.
  // The error must still name it.
  EXPECT_NE(refused.error().text().find((dir / "link").string()), std::string::npos)
      << refused.error().text();
}

TEST(LauncherContextTest, TwoContextsAreIndependent) {
  TempDir dir;
  auto first = build_launcher_context((dir / "first").string(), settings(), dir / "launcher");
  ASSERT_TRUE(first);
  // A copy taken before the second build. If the two contexts shared state, the second build would
  // change first and it would no longer match this copy.
  const LauncherContext kept = *first;
  auto second = build_launcher_context((dir / "second").string(), settings(), dir / "launcher");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->install_root, dir / "first");
  EXPECT_EQ(second->install_root, dir / "second");
  EXPECT_EQ(first->install_root, kept.install_root);
  EXPECT_EQ(first->feed_url, kept.feed_url);
}

}  // namespace
}  // namespace brimhold
