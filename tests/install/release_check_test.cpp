/*
 * Runs check_for_release against a local HTTPS server and checks both its answer and what it
 * leaves in the installation folder. FeedFixture joins the two sides: its context holds the
 * server's address and CA file and the publisher's public key, and the same publisher makes the
 * envelopes. A test puts an envelope on the feed with offer, then runs the check. The folder keeps
 * its latest record between checks of one fixture, so the order of offers decides what is
 * accepted.
 */
#include "install/release_check.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "context/operation_lock.hpp"
#include "harness/release_fixture.hpp"
#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "install/installation_state.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {
namespace {

using testing::ReleaseBuilder;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;
using testing::TestPublisher;
using testing::unix_now;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* FEED_PATH = "/downloads/launcher-feed.json";

// A release feed on 127.0.0.1 whose envelope the test sets, and an installation folder with a
// context pointing at that feed.
class FeedFixture {
 public:
  // The handler reads feed_ at each request, so an envelope offered later is served through the
  // same context. Before the first offer the feed answers 200 with an empty body.
  FeedFixture()
      : server_([this](const ScriptedRequest& request) {
          if (request.target != FEED_PATH) {
            return ScriptedReply::with_body(404, "");
          }
          std::lock_guard lock(mutex_);
          return ScriptedReply::with_body(200, feed_);
        }) {
    const LauncherSettings settings{
        .release_feed_url = server_.base_url() + FEED_PATH,
        .publisher_key_hex = publisher.public_key_hex(),
        .engine_sha256_hex = std::string(64, '0'),
        .ca_bundle = server_.ca_file().string(),
    };
    auto built = build_launcher_context(root.string(), settings, dir / "launcher/brimhold-cli");
    if (!built) {
      // GoogleTest's ASSERT_ macros cannot be used in a constructor, so a failed build ends the
      // test by exception.
      throw std::runtime_error(built.error().text());
    }
    context.emplace(std::move(*built));
  }

  void offer(std::string envelope) {
    std::lock_guard lock(mutex_);
    feed_ = std::move(envelope);
  }
  std::string envelope_of(ReleaseBuilder release) const {
    return publisher.envelope(release.payload());
  }

  TempDir dir;
  fs::path root = dir / "game";
  TestPublisher publisher;
  std::optional<LauncherContext> context;

 private:
  std::mutex mutex_;
  std::string feed_;
  // Declared last so that it is built after mutex_ and feed_, which its handler uses, and
  // destroyed before them.
  ScriptedHttpsServer server_;
};

TEST(CheckForReleaseTest, EmptyFolderBecomesAManagedInstallationWithTheRelease) {
  FeedFixture feed;
  fs::create_directories(feed.root);
  const std::string envelope = feed.envelope_of(ReleaseBuilder("1.0.0").sequence(3));
  feed.offer(envelope);

  auto release = check_for_release(*feed.context);
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->version, "1.0.0");
  EXPECT_EQ(release->envelope_bytes, envelope);
  EXPECT_EQ(testing::read_file(feed.root / LATEST_RECORD_NAME), envelope);
  EXPECT_EQ(testing::read_file(feed.root / INSTALL_MARKER_NAME), INSTALL_MARKER_TEXT);
  // The lock file outlives the lock, so its presence alone does not mean an operation is running.
  EXPECT_TRUE(fs::exists(feed.root / LOCK_FILE_NAME));
  // The lock is free again, and nothing is installed yet.
  EXPECT_TRUE(acquire_operation_lock(feed.root));
  EXPECT_EQ(read_installation_state(*feed.context).value(), InstallationState{});
}

TEST(CheckForReleaseTest, RefusalsLeaveLatestAsItWas) {
  FeedFixture feed;
  const std::string newer = feed.envelope_of(ReleaseBuilder("2.0.0").sequence(9));
  feed.offer(newer);
  ASSERT_TRUE(check_for_release(*feed.context));

  struct Case {
    const char* what;
    std::string envelope;
    std::string message;
  };
  const std::uint64_t now = unix_now();
  // Sequence 9 is on record: 8 is lower, 9 with other content is a reuse, and 10 passes both
  // rules, which leaves expiry (an hour ago) as the only ground for refusal.
  const Case cases[] = {
      {"rollback", feed.envelope_of(ReleaseBuilder("1.0.0").sequence(8)),
       "The server offered an older release. Refusing a rollback"},
      {"sequence reused", feed.envelope_of(ReleaseBuilder("2.0.1").sequence(9)),
       "Release sequence was reused with different content"},
      // Expired now, though the same bytes once stored would still read without a clock.
      {"expired",
       feed.envelope_of(
           ReleaseBuilder("3.0.0").sequence(10).published_at(now - 7200).expires_at(now - 3600)),
       "Release metadata expired. Connect to the internet and check for a new release"},
  };
  for (const Case& c : cases) {
    feed.offer(c.envelope);
    auto release = check_for_release(*feed.context);
    ASSERT_FALSE(release) << c.what;
    EXPECT_EQ(release.error().text(), c.message) << c.what;
    EXPECT_EQ(testing::read_file(feed.root / LATEST_RECORD_NAME), newer) << c.what;
    // The returned lock is a temporary released at the end of this statement, so the next round
    // can take it.
    EXPECT_TRUE(acquire_operation_lock(feed.root)) << c.what;
  }

  // The same release again, and a newer one, pass.
  feed.offer(newer);
  EXPECT_TRUE(check_for_release(*feed.context));
  // The expired release also carried sequence 10. It was refused without being recorded, so the
  // record still says 9 and 10 counts as newer.
  const std::string newest = feed.envelope_of(ReleaseBuilder("2.1.0").sequence(10));
  feed.offer(newest);
  EXPECT_TRUE(check_for_release(*feed.context));
  EXPECT_EQ(testing::read_file(feed.root / LATEST_RECORD_NAME), newest);
}

TEST(CheckForReleaseTest, LockHeldElsewhereOrFolderRefusedStopsBeforeFetching) {
  FeedFixture feed;
  feed.offer(feed.envelope_of(ReleaseBuilder()));
  {
    // Held until the block ends, so the check meets a lock that is already taken.
    auto held = acquire_operation_lock(feed.root);
    ASSERT_TRUE(held);
    auto release = check_for_release(*feed.context);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message(),
              "Brimhold or another launcher operation is already running");
  }
  FeedFixture foreign;
  // A file without the install marker beside it makes the folder someone else's.
  write_file(foreign.root / "notes.txt", "someone else's");
  foreign.offer(foreign.envelope_of(ReleaseBuilder()));
  auto release = check_for_release(*foreign.context);
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().text(),
            "Select an empty folder for Brimhold. Existing files will not be replaced");
  EXPECT_FALSE(fs::exists(foreign.root / LATEST_RECORD_NAME));
}

}  // namespace
}  // namespace brimhold
