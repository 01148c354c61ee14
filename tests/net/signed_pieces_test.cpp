// fetch_signed_pieces against a scripted server: how pieces are asked for (together while they
// follow each other, at most 8 MiB a request), a request that fails part way resumed where it
// stopped, the retry rule, a server that ignores ranges, and a piece with other bytes than
// signed, which is never written.
#include "net/signed_pieces.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "net/artifact_download.hpp"
#include "net_fixture.hpp"
#include "storage/test_sink.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;
using testing::TestSink;

// Has to reach past the furthest span used below, which ends at 5,000 + 10 MiB + 2,000 =
// 10,492,760.
constexpr std::uint64_t TOTAL = 20'000'000;
constexpr std::uint64_t MIB = 1 << 20;

// What the server does with the well-formed answer to the n-th request (from 0).
using Spoil = std::function<ScriptedReply(ScriptedReply, const ScriptedRequest&, int)>;

// Hands on the correct answer, for runs where the server behaves.
ScriptedReply unchanged(ScriptedReply reply, const ScriptedRequest&, int) {
  return reply;
}

// A span must lie within the content. Past its end, substr would return fewer bytes than the span
// declares, and the digest would not match the declared length.
struct Span {
  std::uint64_t offset;
  std::uint64_t bytes;
};

// The constructor does the whole run: it starts the server, signs the spans, fetches them and
// keeps what was written and asked for. The server is gone when it returns, so tests look only at
// these fields.
struct PieceRun {
  TempDir dir;
  std::string content = testing::artifact_content(TOTAL);
  Result<PieceFetch> result = PieceFetch::Fetched;
  std::string written;
  std::vector<std::string> ranges;

  PieceRun(const std::vector<Span>& spans, const Spoil& spoil, bool paused = false) {
    // Declared before the server, and so destroyed after it, because the server's handler counts
    // on this variable by reference.
    int served = 0;
    ScriptedHttpsServer server([&](const ScriptedRequest& request) {
      return spoil(testing::range_reply(request, content), request, served++);
    });
    LauncherContext context = testing::server_context(server.base_url(), dir / "game");
    auto url = Url::parse_absolute(server.base_url() + "/downloads/launcher-content/full.pwr");
    std::vector<SignedPiece> pieces;
    // The digests are taken from the true content, so a mismatch can come only from what the spoil
    // function changed.
    for (const Span& span : spans) {
      const std::string_view bytes = std::string_view(content).substr(span.offset, span.bytes);
      pieces.push_back(
          {span.offset, span.bytes,
           sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))});
    }
    auto out = platform::open_for_appending(dir / "pieces");
    TestSink sink;
    // The pause is set before the fetch starts, so the very first look at the sink finds it.
    if (paused) {
      sink.pause();
    }
    result = fetch_signed_pieces(context, *url, TOTAL, pieces, *out, {0, 0}, *sink.get());
    (void)out->close();
    // Read after the close, when everything the fetch wrote is in the file.
    written = testing::read_file(dir / "pieces");
    for (const ScriptedRequest& request : server.requests()) {
      // A request without a Range header is kept as "-", so the number of entries is still the
      // number of requests.
      ranges.push_back(request.header("Range").value_or("-"));
    }
  }

  // The content of these spans one after the other.
  std::string expected(const std::vector<Span>& spans) const {
    std::string text;
    for (const Span& span : spans) {
      text += content.substr(span.offset, span.bytes);
    }
    return text;
  }
};

TEST(SignedPiecesTest, PiecesThatFollowEachOtherAreAskedForTogetherAtMostEightMiBARequest) {
  // Two small pieces side by side, a gap, one piece of 10 MiB, and one right after it.
  const std::vector<Span> spans = {
      {100, 1000}, {1100, 500}, {5000, 10 * MIB}, {5000 + 10 * MIB, 2000}};
  PieceRun run(spans, unchanged);
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(*run.result, PieceFetch::Fetched);
  EXPECT_EQ(run.written, run.expected(spans));
  // The first two pieces meet at 1,100 and end at 1,599, then the gap forces a new request. From
  // 5,000 the cap of 8,388,608 bytes ends a request at 8,393,607, inside the 10 MiB piece. The
  // last request carries the rest of that piece and the one after it, so a piece's digest may span
  // two requests.
  EXPECT_EQ(run.ranges,
            (std::vector<std::string>{"bytes=100-1599", "bytes=5000-8393607",
                                      "bytes=8393608-" + std::to_string(5000 + 10 * MIB + 1999)}));
}

TEST(SignedPiecesTest, ARequestCutShortIsResumedWhereItStopped) {
  const std::vector<Span> spans = {{0, 300'000}, {300'000, 300'000}};
  PieceRun run(spans, [](ScriptedReply reply, const ScriptedRequest&, int n) {
    if (n == 0) {
      // The cut falls 150,000 bytes into the second piece. The resume starts at 450,000 and not at
      // 300,000, so the unfinished piece's bytes must be kept and completed, not fetched again.
      reply.send_bytes = 450'000;
      reply.end = ScriptedReply::End::Close;
    }
    return reply;
  });
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(run.written, run.expected(spans));
  EXPECT_EQ(run.ranges, (std::vector<std::string>{"bytes=0-599999", "bytes=450000-599999"}));
}

TEST(SignedPiecesTest, ThreeRefusedAnswersInARowEndTheFetchWithTheRetryMessage) {
  const std::vector<Span> spans = {{0, 1000}};
  PieceRun run(spans, [](ScriptedReply reply, const ScriptedRequest&, int) {
    // The range itself is the one asked for; only the total of 1 contradicts the artifact's size.
    // Every attempt gets this answer, so none makes progress.
    return reply.without_header("Content-Range").header("Content-Range", "bytes 0-999/1");
  });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().text(),
            "Download interrupted; retry to resume saved progress: Server returned an unexpected "
            "download range");
  EXPECT_EQ(run.ranges.size(), 3u);
  EXPECT_TRUE(run.written.empty());
}

TEST(SignedPiecesTest, AServerThatIgnoresRangesIsToldApartAndNothingIsWritten) {
  PieceRun run({{5000, 1000}}, [](ScriptedReply, const ScriptedRequest&, int) {
    // A 200 means that the body starts at byte 0, not at 5,000. This is a result of its own and
    // not an error, so the caller can choose another way, and it is not retried.
    return ScriptedReply::with_body(200, "the whole artifact");
  });
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(*run.result, PieceFetch::RangesRefused);
  EXPECT_EQ(run.ranges.size(), 1u);
  EXPECT_TRUE(run.written.empty());
}

TEST(SignedPiecesTest, APieceWithOtherBytesIsNotWrittenNorAskedForAgain) {
  const std::vector<Span> spans = {{0, 1000}, {1000, 1000}};
  PieceRun run(spans, [](ScriptedReply reply, const ScriptedRequest&, int) {
    // Flipping one bit keeps length and headers right, so only the digest can notice. Index 1,500
    // lies in the second piece and relies on both pieces coming in one answer of 2,000 bytes.
    reply.body[1500] = static_cast<char>(reply.body[1500] ^ 1);
    return reply;
  });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().text(),
            "Downloaded content failed its SHA-256 integrity check. Retry the download");
  // Unlike a broken connection, a wrong digest ends the fetch at once.
  EXPECT_EQ(run.ranges.size(), 1u);
  EXPECT_EQ(run.written, run.expected({{0, 1000}}));  // the first piece checked out
}

TEST(SignedPiecesTest, APauseBeforeTheFirstRequestSendsNothing) {
  PieceRun run({{0, 1000}}, unchanged, true);
  ASSERT_FALSE(run.result);
  // A pause comes back as an error with its own mark, so callers must ask is_paused() before
  // reporting a failure.
  EXPECT_TRUE(run.result.error().is_paused());
  EXPECT_TRUE(run.ranges.empty());
}

}  // namespace
}  // namespace brimhold
