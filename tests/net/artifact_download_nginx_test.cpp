// Downloads from a real static server (nginx) over HTTPS: the paths a healthy server takes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/nginx_server.hpp"
#include "harness/temp_dir.hpp"
#include "net/artifact_download.hpp"
#include "net_fixture.hpp"
#include "storage/test_sink.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NginxLogEntry;
using testing::NginxServer;
using testing::TempDir;
using testing::TestSink;

// Has to match the file that start writes below `served`, as the server maps this path onto that
// folder.
constexpr const char* ARTIFACT_PATH = "/downloads/launcher-content/package.pwr";

// Each test calls start or start_limited first: until then `server` and `context` are empty, and
// download must not be called. `dir` is declared before the others because `served` and `root` are
// built from it, and so that it is destroyed last, after the server that reads from it.
struct NginxDownload : ::testing::Test {
  TempDir dir;
  fs::path served = dir / "www";
  fs::path root = dir / "game";
  std::optional<NginxServer> server;
  Artifact artifact;
  std::optional<LauncherContext> context;
  TestSink sink;

  // Serves `served_content` and expects `content` (the same unless a test says otherwise).
  void start(const std::string& content, std::optional<std::string> served_content = {}) {
    testing::write_file(served / "downloads/launcher-content/package.pwr",
                        served_content.value_or(content));
    server.emplace(served);
    // Built from `content` even when other bytes are served, so a test can make the server deliver
    // something that does not fit the expected digest.
    artifact = testing::artifact_for(content, ARTIFACT_PATH);
    context.emplace(testing::server_context(server->base_url(), root));
  }

  // Serves `content` to a client that receives at most `limit` bytes per second.
  void start_limited(const std::string& content, std::uint64_t limit) {
    start(content);
    // Replaces the context that start has just made; the server and the artifact stay as they are.
    context.emplace(testing::server_context(server->base_url(), root, 60s, limit));
  }

  Result<fs::path> download() { return download_artifact(*context, artifact, *sink.get()); }

  static std::vector<std::string> ranges(const std::vector<NginxLogEntry>& log) {
    std::vector<std::string> result;
    for (const NginxLogEntry& entry : log) {
      result.push_back(entry.range);
    }
    return result;
  }
};

TEST_F(NginxDownload, FreshDownloadAsksForEightMebibyteRangesOnOneConnection) {
  // 20 MiB is 20,971,520 bytes: two full ranges of 8,388,608 and a last one of 4,194,304, which
  // ends at byte 20,971,519 because both ends of a range are included.
  const std::string content = testing::artifact_content(20 * 1024 * 1024);
  start(content);

  auto verified = download();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(*verified, testing::verified_path(root, artifact));
  EXPECT_EQ(testing::read_file(*verified), content);
  // A finished download leaves the verified file alone, with no partial copy beside it.
  EXPECT_FALSE(fs::exists(testing::part_path(root, artifact)));

  const auto log = server->requests();
  EXPECT_EQ(ranges(log), (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-16777215",
                                                   "bytes=16777216-20971519"}));
  for (const NginxLogEntry& entry : log) {
    EXPECT_EQ(entry.status, 206);
    EXPECT_EQ(entry.connection, log.front().connection) << "one kept-alive connection";
  }

  const auto updates = sink.updates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.front().stage, ProgressStage::Downloading);
  EXPECT_EQ(updates.front().done, 0u);
  EXPECT_EQ(updates.front().total, content.size());
  EXPECT_EQ(updates.front().text, "Downloading game content");
  // The last report opens the verifying stage with nothing done yet, so no report follows for the
  // end of the hashing.
  const ProgressUpdate& last = updates.back();
  EXPECT_EQ(last.stage, ProgressStage::Verifying);
  EXPECT_EQ(last.done, 0u);
  EXPECT_EQ(last.total, content.size());
  EXPECT_EQ(last.text, "Verifying downloaded content");
  // One report per read of at most 64 KiB, never going backwards.
  std::uint64_t done = 0;
  std::size_t downloading = 0;
  for (const ProgressUpdate& update : updates) {
    if (update.stage == ProgressStage::Downloading) {
      EXPECT_GE(update.done, done);
      // `done` still holds the previous report here, so the difference is what one read added.
      EXPECT_LE(update.done - done, DOWNLOAD_BUFFER_BYTES);
      done = update.done;
      ++downloading;
    }
  }
  EXPECT_EQ(done, content.size());
  // With steps of at most 64 KiB, 20 MiB needs at least 320 reports, so progress cannot arrive in
  // a few large jumps.
  EXPECT_GE(downloading, content.size() / DOWNLOAD_BUFFER_BYTES);
}

// The player's speed limit holds over a download of ten seconds at that speed, across the
// ranges of one connection: within a tenth of the limit either way.
TEST_F(NginxDownload, SpeedLimitHoldsOverTenSeconds) {
  constexpr std::uint64_t LIMIT = 2 * 1024 * 1024;
  // 20 MiB at 2 MiB per second takes ten seconds; the bounds below accept roughly 9.1 to 11.1
  // seconds.
  const std::string content = testing::artifact_content(10 * LIMIT);
  start_limited(content, LIMIT);

  const auto started = std::chrono::steady_clock::now();
  auto verified = download();
  // Includes the check of the finished file, which therefore also has to fit into the tolerance.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(verified) << verified.error().text();
  const double rate = static_cast<double>(content.size()) / took.count();
  EXPECT_GE(rate, 0.9 * LIMIT) << took.count() << " s";
  EXPECT_LE(rate, 1.1 * LIMIT) << took.count() << " s";
  // Ranges of 8, 8 and 4 MiB: the limit was measured across two changes of request, where a
  // limiter that began afresh could let a burst through.
  EXPECT_EQ(server->requests().size(), 3u);
}

TEST_F(NginxDownload, ResumesFromThePartFile) {
  const std::string content = testing::artifact_content(10'000'000);
  start(content);
  // The first 3,000,000 bytes are already there. The other 7,000,000 fit into one range of
  // 8,388,608, so a single request is expected, and progress begins at 3,000,000 instead of zero.
  testing::write_file(testing::part_path(root, artifact), content.substr(0, 3'000'000));

  auto verified = download();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(testing::read_file(*verified), content);
  EXPECT_EQ(ranges(server->requests()), std::vector<std::string>{"bytes=3000000-9999999"});
  const auto updates = sink.updates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.front().done, 3'000'000u);
}

TEST_F(NginxDownload, VerifiedFileIsReusedWithTheServerGone) {
  const std::string content = testing::artifact_content(10'000'000);
  start(content);
  ASSERT_TRUE(download());
  EXPECT_EQ(ranges(server->requests()),
            (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-9999999"}));
  // With no server left, the second download can succeed only from the file on disk.
  server->stop();
  // Takes out the reports of the first download, so that the check for emptiness below sees those
  // of the second alone.
  sink.updates();

  auto again = download();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(testing::read_file(*again), content);
  EXPECT_TRUE(sink.updates().empty()) << "no request, no progress";
}

TEST_F(NginxDownload, CompletePartIsVerifiedWithoutARequest) {
  const std::string content = testing::artifact_content(3'000'000);
  start(content);
  // The part already has its full length, so no range is left to ask for, but it still has to pass
  // the digest check before it becomes the verified file.
  testing::write_file(testing::part_path(root, artifact), content);

  auto verified = download();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(testing::read_file(*verified), content);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(NginxDownload, CompletePartWithWrongContentIsDeleted) {
  const std::string content = testing::artifact_content(3'000'000);
  start(content);
  // Same length but other bytes, so the size fits and only the digest can tell them apart.
  testing::write_file(testing::part_path(root, artifact), testing::artifact_content(3'000'000, 2));

  auto refused = download();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Downloaded content failed its SHA-256 integrity check. Retry the download");
  EXPECT_TRUE(server->requests().empty());
  // The deletion is what makes a retry useful: a full-length part is never fetched again, so a
  // wrong one left in place would fail each time.
  EXPECT_FALSE(fs::exists(testing::part_path(root, artifact)));
  EXPECT_FALSE(fs::exists(testing::verified_path(root, artifact)));

  // The next attempt starts from zero and succeeds.
  auto verified = download();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(ranges(server->requests()), std::vector<std::string>{"bytes=0-2999999"});
}

TEST_F(NginxDownload, PartLargerThanTheArtifactStartsOver) {
  const std::string content = testing::artifact_content(1'000'000);
  start(content);
  // 14 bytes too long. Although its first 1,000,000 bytes are right, the part is dropped and not
  // cut to size, as the request from byte 0 shows.
  testing::write_file(testing::part_path(root, artifact), content + "trailing bytes");

  auto verified = download();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(testing::read_file(*verified), content);
  EXPECT_EQ(ranges(server->requests()), std::vector<std::string>{"bytes=0-999999"});
}

TEST_F(NginxDownload, ServedContentWithAnotherDigestIsDeleted) {
  const std::string content = testing::artifact_content(2'000'000);
  // The server sends the expected number of bytes, so the transfer itself succeeds and the fault
  // shows only when the digest is compared. Neither the part nor a verified file may remain.
  start(content, testing::artifact_content(2'000'000, 7));

  auto refused = download();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Downloaded content failed its SHA-256 integrity check. Retry the download");
  EXPECT_FALSE(fs::exists(testing::part_path(root, artifact)));
  EXPECT_FALSE(fs::exists(testing::verified_path(root, artifact)));
}

TEST_F(NginxDownload, VerifiedFileWithWrongContentIsReplaced) {
  const std::string content = testing::artifact_content(2'000'000);
  start(content);
  // Wrong bytes under the verified name: the name alone is not enough for reuse, the content is
  // checked again.
  testing::write_file(testing::verified_path(root, artifact),
                      testing::artifact_content(2'000'000, 3));
  // A good part beside the wrong verified file. Its 500,000 bytes are kept, so the request covers
  // the remaining 1,500,000 and the result takes the place of the wrong file.
  testing::write_file(testing::part_path(root, artifact), content.substr(0, 500'000));

  auto verified = download();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(testing::read_file(*verified), content);
  EXPECT_EQ(ranges(server->requests()), std::vector<std::string>{"bytes=500000-1999999"})
      << "the saved part is resumed";
}

}  // namespace
}  // namespace brimhold
