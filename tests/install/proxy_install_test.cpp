// A release check and an install, paused and resumed, behind a company's HTTP proxy: tinyproxy on
// 127.0.0.1, reached through the standard proxy variables, tunnelling to nginx.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "game_trees.hpp"
#include "harness/http_proxy.hpp"
#include "install/installation_state.hpp"
#include "install/release_check.hpp"
#include "net/artifact_download.hpp"
#include "pipeline_run.hpp"
#include "published_game.hpp"

namespace brimhold {
namespace {

using testing::describe_files;
using testing::game_files;
using testing::HttpProxy;
using testing::NginxLogEntry;
using testing::PublishedGame;
using testing::read_file;
using testing::run_pipeline;
using testing::ScopedHttpsProxy;
using testing::TestFile;
using testing::tree_contents;

// Each operation builds its own context, so each opens its own tunnel; the resumed install's
// first request on its tunnel asks for the rest of the package.
TEST(ProxyInstallTest, AReleaseAboveEightMebibytesInstallsThroughTheProxyInRanges) {
  // Served at 4 MB/s, so that the pause lands while the package downloads.
  PublishedGame game(4'000'000);
  // Two data files of random bytes, so that the package stays above one range.
  const std::string envelope = game.publish("1.0.0", 1, game_files("1.0.0", 1, 5'000'000));
  HttpProxy proxy;
  ScopedHttpsProxy variables(proxy.url());

  auto release = check_for_release(game.context_for(game.root));
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->envelope_bytes, envelope);
  const std::uint64_t package_bytes = release->full.bytes;
  ASSERT_GT(package_bytes, RANGE_REQUEST_BYTES);

  auto paused =
      run_pipeline(game.context_for(game.root), envelope, false, [&](const ProgressUpdate& update) {
        return update.text == "Downloading game content" && update.total == package_bytes &&
               update.done > 1'000'000;
      });
  ASSERT_FALSE(paused.status);
  ASSERT_TRUE(paused.status.error().is_paused()) << paused.status.error().text();

  const LauncherContext context = game.context_for(game.root);
  auto run = run_pipeline(context, envelope, false);
  ASSERT_TRUE(run.status) << run.status.error().text();
  EXPECT_GT(run.count("Verifying installed files"), 0u);
  auto current = tree_contents(game.root / "current");
  std::erase_if(current,
                [](const TestFile& file) { return file.path == ".launcher-receipt.json"; });
  EXPECT_EQ(describe_files(current), describe_files(tree_contents(game.game_folder("1.0.0"))));
  EXPECT_EQ(read_file(game.root / "current/.launcher-receipt.json"), envelope);
  auto state = read_installation_state(context);
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->version, "1.0.0");
  EXPECT_FALSE(state->needs_repair);

  // nginx served the package in ranges, each as a 206 answer.
  std::vector<NginxLogEntry> package_requests;
  for (const NginxLogEntry& entry : game.server.requests()) {
    if (entry.request_line.starts_with("GET /downloads/launcher-content/1.0.0/full.pwr ")) {
      package_requests.push_back(entry);
    }
  }
  ASSERT_GT(package_requests.size(), 1u);
  EXPECT_EQ(package_requests.front().range, "bytes=0-" + std::to_string(RANGE_REQUEST_BYTES - 1));
  EXPECT_FALSE(package_requests[1].range.starts_with("bytes=0-"))
      << "the second operation resumes: " << package_requests[1].range;
  for (const NginxLogEntry& entry : package_requests) {
    EXPECT_EQ(entry.status, 206) << entry.range;
  }

  // Everything went through the proxy's tunnels to nginx, and every tunnel carried requests
  // that nginx answered: none was dropped for an answer the launcher misread.
  const auto tunnels = proxy.requests();
  const std::string to_nginx =
      "CONNECT 127.0.0.1:" + std::to_string(game.server.port()) + " HTTP/1.1";
  EXPECT_TRUE(std::ranges::all_of(tunnels, [&](const std::string& line) {
    return line == to_nginx;
  })) << proxy.log();
  std::set<std::uint64_t> connections;
  for (const NginxLogEntry& entry : game.server.requests()) {
    connections.insert(entry.connection);
  }
  EXPECT_EQ(tunnels.size(), connections.size()) << proxy.log();
}

}  // namespace
}  // namespace brimhold
