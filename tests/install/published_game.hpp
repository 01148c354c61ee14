#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "context/launcher_context.hpp"
#include "harness/nginx_server.hpp"
#include "harness/release_fixture.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::testing {

// A publisher's content tree made by brimhold-publish with a key of its own and served by
// nginx over HTTPS on 127.0.0.1, and the installation folder a launcher trusting that key and
// the server's test CA works on.
class PublishedGame {
 public:
  // `bytes_per_second`: nginx's most per request and second, 0 for no limit.
  explicit PublishedGame(std::uint64_t bytes_per_second = 0);

  // Publishes `version` with these game files and patches from the earlier published versions
  // `patch_from` into the served tree; returns the envelope the feed now holds.
  std::string publish(const std::string& version, std::uint64_t sequence,
                      const std::vector<TestFile>& files,
                      const std::vector<std::string>& patch_from = {});
  // Publishes `version` again with other files under the same name (the tool refuses that in
  // one tree, so it is built aside and moved in); returns the new envelope.
  std::string republish(const std::string& version, std::uint64_t sequence,
                        const std::vector<TestFile>& files);

  // Signs `payload` with the publisher's key into an envelope (brimhold-publish sign), for
  // releases a test changes after publishing them.
  std::string sign(const std::string& payload) const;

  // A context for `install_root` as a launcher of this build would build it.
  LauncherContext context_for(const std::filesystem::path& install_root) const;
  const LauncherSettings& settings() const { return settings_; }

  // The game folder a version was published from.
  std::filesystem::path game_folder(const std::string& version) const;
  // The bytes nginx sent of the artifact `name` of `version` (e.g. "full.pwr"), over all
  // requests so far.
  std::uint64_t bytes_served(const std::string& version, const std::string& name) const;

  // Given to every "brimhold-publish release" after the usual arguments (a package format).
  std::vector<std::string> extra_release_args;

  TempDir dir;
  std::filesystem::path root;  // the installation folder (not created)
  std::filesystem::path content;
  NginxServer server;

 private:
  std::string publish_into(const std::filesystem::path& out, const std::string& version,
                           std::uint64_t sequence, const std::vector<TestFile>& files,
                           const std::vector<std::string>& patch_from);
  LauncherSettings settings_;
};

// The signed payload of an envelope, as JSON to change (and sign again with PublishedGame::sign).
nlohmann::ordered_json payload_of(const std::string& envelope);

// The game files of one test version: an executable script and data files of some size,
// derived from `seed`, so that versions share most of their bytes.
std::vector<TestFile> game_files(const std::string& version, int seed,
                                 std::size_t data_bytes = 600'000);

}  // namespace brimhold::testing
