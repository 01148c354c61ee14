// One range request against a scripted server: every way a response can be refused, and what
// stays in the ".part" afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "net/artifact_download.hpp"
#include "net_fixture.hpp"
#include "platform/file.hpp"
#include "storage/test_sink.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;
using testing::TestSink;

// Size of the content RangeRun serves and the default total it passes to download_range, so valid
// offsets run from 0 to 999999.
constexpr std::uint64_t TOTAL = 1'000'000;

// What the server does with the well-formed answer to the request.
using Spoil = std::function<ScriptedReply(ScriptedReply, const ScriptedRequest&)>;

// The whole download runs in the constructor, and the tests only examine what it left in the
// members. `part` is initialised from `dir`, so `dir` has to stay declared before it. The scripted
// server lives only inside the constructor, which is why its requests are copied out.
struct RangeRun {
  TempDir dir;
  std::string content = testing::artifact_content(TOTAL);
  fs::path part = dir / "artifact.part";
  Status result;
  std::string part_content;
  std::vector<ScriptedRequest> requests;

  // `first` and `last` are both inclusive offsets. `total` goes only to download_range and does
  // not resize `content`, so a case that passes another total has to bring a fitting reply of its
  // own.
  RangeRun(const Spoil& spoil, std::uint64_t first, std::uint64_t last, std::uint64_t total = TOTAL,
           bool paused = false) {
    // The correct partial reply is built first and then handed to `spoil`, so a case changes just
    // the detail it is about and the rest of the reply stays acceptable.
    ScriptedHttpsServer server([&](const ScriptedRequest& request) {
      return spoil(testing::range_reply(request, content), request);
    });
    LauncherContext context = testing::server_context(server.base_url(), dir / "game");
    auto url = Url::parse_absolute(server.base_url() + "/downloads/launcher-content/a.pwr");
    auto file = platform::open_for_appending(part);
    TestSink sink;
    // The pause is set before the download starts, so the outcome does not depend on timing.
    if (paused) {
      sink.pause();
    }
    result = download_range(context, *url, *file, first, last, total, *sink.get());
    part_content = testing::read_file(part);
    requests = server.requests();
  }
};

ScriptedReply unchanged(ScriptedReply reply, const ScriptedRequest&) {
  return reply;
}

// The correct header is removed before the replacement is added, so the reply does not carry both.
// `value` is captured by copy because the returned function is called after the argument is gone.
Spoil content_range(std::string value) {
  return [value](ScriptedReply reply, const ScriptedRequest&) {
    return std::move(reply.without_header("Content-Range").header("Content-Range", value));
  };
}

TEST(DownloadRangeTest, AppendsExactlyTheRequestedBytes) {
  RangeRun run(unchanged, 1'000, 70'999);
  ASSERT_TRUE(run.result) << run.result.error().text();
  // The second argument of substr is a length, and with both ends inclusive that is 70999 - 1000 +
  // 1 = 70000.
  EXPECT_EQ(run.part_content, run.content.substr(1'000, 70'000));
  ASSERT_EQ(run.requests.size(), 1u);
  EXPECT_EQ(run.requests[0].header("Range"), "bytes=1000-70999");
}

TEST(DownloadRangeTest, ContentRangeMustNameTheRequestedRange) {
  struct Case {
    const char* what;
    Spoil spoil;
    const char* expected;  // empty: accepted
  };
  // The replies answer a request for bytes 0 to 99 of 1000000. Where the '/' or the '-' is missing
  // the text is "Invalid byte range"; where both are there but a number is bad, the number's own
  // parse error shows. 18446744073709551616 is 2^64 and fails in parsing, while 2^64 - 1 still
  // fits 64 bits and is refused only when compared with the expected total.
  const Case cases[] = {
      {"no Content-Range",
       [](ScriptedReply reply, const ScriptedRequest&) {
         return std::move(reply.without_header("Content-Range"));
       },
       "Server omitted Content-Range"},
      {"not ASCII", content_range("bytes 0-99/1000000\xc3\xa9"),
       "failed to convert header to a str"},
      {"another unit", content_range("items 0-99/1000000"), "Missing byte-range response"},
      {"no space after the unit", content_range("bytes0-99/1000000"),
       "Missing byte-range response"},
      {"unsatisfied form", content_range("bytes */1000000"), "Invalid byte range"},
      {"no total", content_range("bytes 0-99"), "Invalid byte range"},
      {"unknown total", content_range("bytes 0-99/*"), "invalid digit found in string"},
      {"no first", content_range("bytes -99/1000000"), "cannot parse integer from empty string"},
      {"no last", content_range("bytes 0-/1000000"), "cannot parse integer from empty string"},
      {"a space inside", content_range("bytes 0 -99/1000000"), "invalid digit found in string"},
      {"a lone plus", content_range("bytes +-99/1000000"), "invalid digit found in string"},
      {"a minus sign", content_range("bytes 0--99/1000000"), "invalid digit found in string"},
      {"too large", content_range("bytes 0-99/18446744073709551616"),
       "number too large to fit in target type"},
      {"another first", content_range("bytes 1-99/1000000"),
       "Server returned an unexpected download range"},
      {"another last", content_range("bytes 0-98/1000000"),
       "Server returned an unexpected download range"},
      {"another total", content_range("bytes 0-99/1000001"),
       "Server returned an unexpected download range"},
      {"plus signs are read as numbers", content_range("bytes +0-+99/+1000000"), ""},
      {"largest number", content_range("bytes 0-99/18446744073709551615"),
       "Server returned an unexpected download range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new run per case gives a new directory and server, so the ".part" starts out empty each
    // time.
    RangeRun run(c.spoil, 0, 99);
    if (std::string(c.expected).empty()) {
      ASSERT_TRUE(run.result) << run.result.error().text();
      EXPECT_EQ(run.part_content, run.content.substr(0, 100));
    } else {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error().text(), c.expected);
      EXPECT_EQ(run.part_content, "") << "nothing is written before the head is accepted";
    }
  }
}

TEST(DownloadRangeTest, StatusMustFitTheRequest) {
  // The prepared partial reply is thrown away. The Location header is sent with each of these
  // codes, so a client that followed it would show up as a second request.
  auto status = [](int code) {
    return [code](ScriptedReply, const ScriptedRequest&) {
      return ScriptedReply::with_body(code, "refused")
          .header("Location", "/downloads/launcher-content/elsewhere.pwr");
    };
  };
  // A server that ignores Range and sends the whole artifact.
  auto whole = [](std::uint64_t size) {
    // Only 200 and a body of `size` bytes are sent, with no Content-Range, so acceptance must rest
    // on the status and the range that was asked for.
    return [size](ScriptedReply, const ScriptedRequest&) {
      return ScriptedReply::with_body(200, testing::artifact_content(size));
    };
  };
  struct Case {
    const char* what;
    Spoil spoil;
    // These cases vary the requested range and total as well, because whether a 200 is acceptable
    // depends on them.
    std::uint64_t first, last, total;
    const char* expected;
  };
  // A 200 passes when the request spans the whole artifact, such as 0 to 4999 of 5000, and the
  // total is at most RANGE_REQUEST_BYTES. Starting at 1000 is refused, since appending a body that
  // begins at byte 0 would corrupt the file. With a total of RANGE_REQUEST_BYTES + 1 the refusal
  // comes from the total, before the 100 byte body matters.
  const Case cases[] = {
      {"200 for a small artifact from its start", whole(5'000), 0, 4'999, 5'000, ""},
      {"200 for the largest artifact sent whole", whole(RANGE_REQUEST_BYTES), 0,
       RANGE_REQUEST_BYTES - 1, RANGE_REQUEST_BYTES, ""},
      {"200 for a resumed download", whole(5'000), 1'000, 4'999, 5'000,
       "The download host did not honor resume ranges"},
      {"200 for an artifact above 8 MiB", whole(100), 0, RANGE_REQUEST_BYTES - 1,
       RANGE_REQUEST_BYTES + 1, "The download host did not honor resume ranges"},
      {"416", status(416), 0, 99, TOTAL, "Download server returned HTTP 416 Range Not Satisfiable"},
      {"302 is not followed", status(302), 0, 99, TOTAL, "Download server returned HTTP 302 Found"},
      {"204", status(204), 0, 99, TOTAL, "Download server returned HTTP 204 No Content"},
      {"503", status(503), 0, 99, TOTAL, "Download server returned HTTP 503 Service Unavailable"},
      {"an unregistered code", status(299), 0, 99, TOTAL,
       "Download server returned HTTP 299 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeRun run(c.spoil, c.first, c.last, c.total);
    if (std::string(c.expected).empty()) {
      ASSERT_TRUE(run.result) << run.result.error().text();
      // The accepted cases start at offset 0 and cover the whole artifact, so the ".part" must be
      // as long as `total`.
      EXPECT_EQ(run.part_content.size(), c.total);
    } else {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error().text(), c.expected);
      EXPECT_EQ(run.part_content, "");
      // One request means that the refusal was final: no redirect was followed and nothing was
      // retried.
      EXPECT_EQ(run.requests.size(), 1u);
    }
  }
}

TEST(DownloadRangeTest, BodyMustHoldExactlyTheRange) {
  // The headers keep announcing the full range while only `sent` bytes of the body go out. `end`
  // then decides whether the connection closes or stays open in silence until the time limit ends
  // the wait.
  auto cut = [](std::size_t sent, ScriptedReply::End end) {
    return [sent, end](ScriptedReply reply, const ScriptedRequest&) {
      reply.send_bytes = sent;
      reply.end = end;
      return reply;
    };
  };
  // `delta` is the number of bytes by which the body misses the requested length: -1 drops the
  // last byte, 1 adds an 'x', 0 leaves it right.
  auto chunked = [](int delta) {
    return [delta](ScriptedReply reply, const ScriptedRequest&) {
      std::string body = reply.body;
      if (delta < 0) {
        // The sign is turned before the cast, because casting -1 itself to size_t would give a
        // huge number.
        body.resize(body.size() - static_cast<std::size_t>(-delta));
      } else {
        body.append(static_cast<std::size_t>(delta), 'x');
      }
      ScriptedReply spoiled = ScriptedReply::chunked(206, body);
      // Only Content-Range is carried over. Without it the reply would be refused for the missing
      // header before its body was looked at, and copying Content-Length would contradict the
      // chunked form.
      for (const auto& [name, value] : reply.headers) {
        if (name == "Content-Range") {
          spoiled.header(name, value);
        }
      }
      return spoiled;
    };
  };
  auto length = [](std::string value) {
    return [value](ScriptedReply reply, const ScriptedRequest&) {
      return std::move(reply.without_header("Content-Length").header("Content-Length", value));
    };
  };
  struct Case {
    const char* what;
    Spoil spoil;
    // A null pointer means that the download must succeed.
    const char* expected;    // exact text, or empty for "any error of the client's own"
    std::size_t part_bytes;  // what stays in the ".part"
  };
  // The request is for 300000 to 499999, which is 200000 bytes. A wrong Content-Length is refused
  // from the head, so nothing is written. Errors found in the body leave the bytes that did
  // arrive: 199999 when one is missing, and 200000 when one is too many, as the surplus byte is
  // not appended.
  const Case cases[] = {
      {"Content-Length one short", length("199999"),
       "Server returned an unexpected download length", 0},
      {"Content-Length one over", length("200001"), "Server returned an unexpected download length",
       0},
      {"Content-Length with a sign", length("+200000"), nullptr, 200'000},
      {"chunked body of the right size", chunked(0), nullptr, 200'000},
      {"chunked body one byte short", chunked(-1), "Download connection ended early", 199'999},
      {"chunked body one byte over", chunked(1), "Server sent data beyond the requested range",
       200'000},
      {"connection dropped after half", cut(100'000, ScriptedReply::End::Close), "", 100'000},
      {"stalled after half", cut(100'000, ScriptedReply::End::Stall), "", 100'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeRun run(c.spoil, 300'000, 499'999);
    // This is checked for failures too: what stays behind must be a true prefix of the range, or a
    // later resume would continue from wrong bytes.
    EXPECT_EQ(run.part_content, run.content.substr(300'000, c.part_bytes));
    // The null check has to come first, since building a std::string from a null pointer is
    // undefined.
    if (c.expected == nullptr) {
      EXPECT_TRUE(run.result) << run.result.error().text();
    } else if (std::string(c.expected).empty()) {
      ASSERT_FALSE(run.result);
      // A chain of one means that no launcher message was put on top, unlike the case below where
      // no response arrives at all.
      EXPECT_EQ(run.result.error().chain().size(), 1u)
          << "the client's error alone: " << run.result.error().text();
    } else {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error().text(), c.expected);
    }
  }
}

TEST(DownloadRangeTest, NoResponseNamesTheStep) {
  // The wait ends through the 1.5 second limit that server_context sets by default.
  RangeRun run([](ScriptedReply, const ScriptedRequest&) { return ScriptedReply::silence(); }, 0,
               99);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "Download game content");
  EXPECT_NE(run.result.error().text().find("timed out"), std::string::npos)
      << run.result.error().text();
}

TEST(DownloadRangeTest, AGiantResponseHeadSaysSo) {
  // One header line larger than the client's buffer, and a head of many small lines larger
  // than any head the client accepts.
  const std::vector<std::pair<const char*, Spoil>> giants = {
      {"one long line",
       [](ScriptedReply reply, const ScriptedRequest&) {
         return std::move(reply.header("X-Filler", std::string(2 << 20, 'x')));
       }},
      {"many lines",
       [](ScriptedReply reply, const ScriptedRequest&) {
         for (int i = 0; i < 40'000; ++i) {
           reply.header("X-Filler-" + std::to_string(i), std::string(40, 'x'));
         }
         return reply;
       }},
  };
  for (const auto& [what, giant] : giants) {
    SCOPED_TRACE(what);
    RangeRun run(giant, 0, 99);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().text(),
              "Download game content: The server's response head was too large");
    EXPECT_EQ(run.part_content, "");
  }
}

TEST(DownloadRangeTest, PauseStopsBeforeTheFirstRead) {
  // The server would answer this request correctly, so the pause alone accounts for the error and
  // the empty ".part".
  RangeRun run(unchanged, 0, 99'999, TOTAL, /*paused=*/true);
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().is_paused());
  EXPECT_EQ(run.result.error().text(), "Paused. Reopen the launcher to resume.");
  EXPECT_EQ(run.part_content, "");
}

}  // namespace
}  // namespace brimhold
