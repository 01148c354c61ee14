// Whole downloads against a scripted server: retries, the stalled-attempt counter, pauses and
// the checks made before any request.
#include "net/artifact_download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "harness/folder_link.hpp"
#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "net_fixture.hpp"
#include "storage/test_sink.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;
using testing::TestSink;

constexpr const char* ARTIFACT_PATH = "/downloads/launcher-content/package.pwr";

// A download of `content` from a server whose n-th answer (counting from 0) `answer` decides.
struct ScriptedDownload {
  TempDir dir;
  fs::path root = dir / "game";
  std::string content;
  Artifact artifact;
  TestSink sink;
  std::atomic<int> answered{0};
  ScriptedHttpsServer server;
  LauncherContext context;

  ScriptedDownload(std::string served,
                   std::function<ScriptedReply(int, ScriptedReply, const ScriptedRequest&)> answer,
                   std::chrono::milliseconds time_limit = testing::SHORT_TIME_LIMIT,
                   std::chrono::seconds minimum_speed_period = RANGE_MINIMUM_SPEED_PERIOD)
      : content(std::move(served)),
        artifact(testing::artifact_for(content, ARTIFACT_PATH)),
        server([this, answer](const ScriptedRequest& request) {
          return answer(answered++, testing::range_reply(request, content), request);
        }),
        context(testing::server_context(server.base_url(), root, time_limit, 0,
                                        minimum_speed_period)) {}

  Result<fs::path> run() { return download_artifact(context, artifact, *sink.get()); }
  std::uint64_t part_size() const {
    std::error_code error;
    auto size = fs::file_size(testing::part_path(root, artifact), error);
    return error ? 0 : size;
  }
};

ScriptedReply status_only(int status) {
  return ScriptedReply::with_body(status, "");
}

TEST(DownloadArtifactTest, ServerIgnoringRangesServesASmallArtifactWhole) {
  ScriptedDownload download(testing::artifact_content(5 * 1024 * 1024),
                            [](int, ScriptedReply reply, const ScriptedRequest&) {
                              return ScriptedReply::with_body(200, std::move(reply.body));
                            });
  // The well-formed reply for a 0-to-end range is the whole artifact.
  auto verified = download.run();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(testing::read_file(*verified), download.content);
  EXPECT_EQ(download.server.requests().size(), 1u);
}

TEST(DownloadArtifactTest, ThreeFailedRequestsInARowEndTheDownload) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint64_t saved;  // bytes already in the ".part"
    std::function<ScriptedReply(const std::string&)> answer;
    const char* last_error;
  };
  const Case cases[] = {
      {"200 for an artifact above 8 MiB", RANGE_REQUEST_BYTES + 1, 0,
       [](const std::string& content) { return ScriptedReply::with_body(200, content); },
       "The download host did not honor resume ranges"},
      {"200 for a resumed download", 100'000, 1'000,
       [](const std::string& content) { return ScriptedReply::with_body(200, content); },
       "The download host did not honor resume ranges"},
      {"416 from a server whose file is shorter", 100'000, 1'000,
       [](const std::string&) { return status_only(416); },
       "Download server returned HTTP 416 Range Not Satisfiable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDownload download(testing::artifact_content(c.size),
                              [&](int, ScriptedReply, const ScriptedRequest&) {
                                return c.answer(testing::artifact_content(c.size));
                              });
    if (c.saved > 0) {
      testing::write_file(testing::part_path(download.root, download.artifact),
                          download.content.substr(0, c.saved));
    }
    const auto started = std::chrono::steady_clock::now();
    auto result = download.run();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              std::string("Download interrupted; retry to resume saved progress: ") + c.last_error);
    EXPECT_EQ(download.server.requests().size(), 3u);
    // Two waits of ten 100 ms steps between the three requests.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2'000));
    EXPECT_EQ(download.part_size(), c.saved) << "the saved part is kept";
  }
}

TEST(DownloadArtifactTest, RequestThatAddsBytesResetsTheCounter) {
  // Two failures, a dropped connection after half a range, two more failures, then success:
  // without the reset the third failure in all would end the download.
  ScriptedDownload download(testing::artifact_content(400'000),
                            [](int n, ScriptedReply reply, const ScriptedRequest&) {
                              switch (n) {
                                case 0:
                                case 1:
                                case 3:
                                case 4:
                                  return status_only(503);
                                case 2:
                                  reply.send_bytes = 150'000;
                                  reply.end = ScriptedReply::End::Close;
                                  return reply;
                                default:
                                  return reply;
                              }
                            });
  auto verified = download.run();
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(testing::read_file(*verified), download.content);
  const auto requests = download.server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[2].header("Range"), "bytes=0-399999");
  EXPECT_EQ(requests[3].header("Range"), "bytes=150000-399999") << "resumes at the new size";
  EXPECT_EQ(requests[5].header("Range"), "bytes=150000-399999");
}

TEST(DownloadArtifactTest, StalledRequestsGiveUpOverTheLastError) {
  ScriptedDownload download(testing::artifact_content(100'000),
                            [](int n, ScriptedReply, const ScriptedRequest&) {
                              return n < 2 ? status_only(500) : status_only(502);
                            });
  auto result = download.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Download interrupted; retry to resume saved progress: Download server returned HTTP "
            "502 Bad Gateway");
  EXPECT_TRUE(fs::exists(testing::part_path(download.root, download.artifact)));
}

TEST(DownloadArtifactTest, PauseInTheMiddleOfARangeKeepsTheBytes) {
  // Half the range arrives, then the server stalls; the player pauses meanwhile.
  ScriptedDownload download(testing::artifact_content(1'000'000),
                            [](int, ScriptedReply reply, const ScriptedRequest&) {
                              reply.send_bytes = 300'000;
                              reply.end = ScriptedReply::End::Stall;
                              return reply;
                            });
  std::thread player([&] {
    while (download.part_size() < 300'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    download.sink.pause();
  });
  auto result = download.run();
  player.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_paused());
  EXPECT_EQ(result.error().text(), "Paused. Reopen the launcher to resume.");
  EXPECT_EQ(download.part_size(), 300'000u);
  EXPECT_EQ(download.server.requests().size(), 1u) << "no retry after a pause";
}

TEST(DownloadArtifactTest, APauseEndsATransferWhileTheServerIsSilent) {
  // The request's own limit is far away: only the pause can end these transfers soon.
  constexpr auto LIMIT = std::chrono::seconds(120);
  const std::vector<std::pair<const char*, ScriptedReply (*)(ScriptedReply)>> silences = {
      {"before the response head", [](ScriptedReply) { return ScriptedReply::silence(); }},
      {"in the middle of the body",
       [](ScriptedReply reply) {
         reply.send_bytes = 300'000;
         reply.end = ScriptedReply::End::Stall;
         return reply;
       }},
  };
  for (const auto& [when, silence] : silences) {
    SCOPED_TRACE(when);
    ScriptedDownload download(
        testing::artifact_content(1'000'000),
        [silence](int, ScriptedReply reply, const ScriptedRequest&) { return silence(reply); },
        LIMIT);
    std::thread player([&] {
      while (download.server.requests().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      download.sink.pause();
    });
    const auto started = std::chrono::steady_clock::now();
    auto result = download.run();
    const auto took = std::chrono::steady_clock::now() - started;
    player.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_paused()) << result.error().text();
    EXPECT_LT(took, LIMIT / 4) << "the pause waited for the request's time limit";
    EXPECT_EQ(download.server.requests().size(), 1u);
  }
}

TEST(DownloadArtifactTest, ADrippingServerFailsLikeASilentOne) {
  // Each answer brings 100 bytes and then almost nothing: progress on paper, none in fact.
  ScriptedDownload download(
      testing::artifact_content(100'000),
      [](int, ScriptedReply reply, const ScriptedRequest&) {
        reply.send_bytes = 100;
        reply.end = ScriptedReply::End::Stall;
        return reply;
      },
      std::chrono::seconds(120), std::chrono::seconds(1));
  auto result = download.run();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with(
      "Download interrupted; retry to resume saved progress: Operation too slow"))
      << result.error().text();
  EXPECT_EQ(download.server.requests().size(), static_cast<std::size_t>(MAX_STALLED_ATTEMPTS));
  EXPECT_EQ(download.part_size(), 300u) << "what arrived is kept";
}

TEST(DownloadArtifactTest, PauseDuringTheRetryWait) {
  ScriptedDownload* self = nullptr;
  ScriptedDownload download(testing::artifact_content(1'000),
                            [&](int, ScriptedReply, const ScriptedRequest&) {
                              self->sink.pause();
                              // The pause comes after the failure is in, during the wait.
                              return status_only(500);
                            });
  self = &download;
  auto result = download.run();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_paused());
  EXPECT_EQ(download.server.requests().size(), 1u);
}

TEST(DownloadArtifactTest, PausedBeforeTheStartSendsNothing) {
  ScriptedDownload download(testing::artifact_content(1'000),
                            [](int, ScriptedReply reply, const ScriptedRequest&) { return reply; });
  download.sink.pause();
  auto result = download.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Paused. Reopen the launcher to resume.");
  EXPECT_TRUE(download.server.requests().empty());
  EXPECT_TRUE(download.sink.updates().empty());
}

TEST(DownloadArtifactTest, ChecksBeforeAnyRequestOrFile) {
  ScriptedDownload download(testing::artifact_content(1'000),
                            [](int, ScriptedReply reply, const ScriptedRequest&) { return reply; });
  struct Case {
    const char* what;
    Artifact artifact;
    const char* expected;
  };
  const Artifact good = download.artifact;
  std::string upper = good.sha256;
  upper[0] = 'A';
  const Case cases[] = {
      {"digest in capitals",
       {good.path, good.bytes, upper},
       "Expected a lowercase SHA-256 or key hex value"},
      {"short digest",
       {good.path, good.bytes, good.sha256.substr(1)},
       "Expected a lowercase SHA-256 or key hex value"},
      {"another host",
       {"https://elsewhere.test/a.pwr", good.bytes, good.sha256},
       "Update downloads must use the trusted HTTPS origin"},
      {"a query",
       {good.path + "?", good.bytes, good.sha256},
       "Update downloads must use the trusted HTTPS origin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = download_artifact(download.context, c.artifact, *download.sink.get());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.expected);
  }
  EXPECT_TRUE(download.server.requests().empty());
  EXPECT_FALSE(fs::exists(download.root));
}

TEST(DownloadArtifactTest, LinkedCacheIsRefused) {
  ScriptedDownload download(testing::artifact_content(1'000),
                            [](int, ScriptedReply reply, const ScriptedRequest&) { return reply; });
  fs::create_directories(download.dir / "elsewhere");
  fs::create_directories(download.root);
  const testing::FolderLink link(download.dir / "elsewhere", download.root / "cache");
  auto result = download.run();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("Symbolic links and reparse points are not allowed"),
            std::string::npos)
      << result.error().text();
  EXPECT_TRUE(fs::is_empty(download.dir / "elsewhere"));
}

}  // namespace
}  // namespace brimhold
