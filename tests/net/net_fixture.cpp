/*
 * Builds what the network tests share: repeatable artifact bytes, the record that describes them,
 * and a launcher context aimed at a local test server. A test generates content, hashes it into an
 * Artifact, and finds that artifact's cache files by the same hash. The context trusts the test
 * CA, so the TLS check can pass against a local server.
 */
#include "net_fixture.hpp"

#include <stdexcept>

#include "harness/test_certificates.hpp"
#include "support/sha256.hpp"

namespace brimhold::testing {

std::string artifact_content(std::uint64_t size, std::uint32_t seed) {
  std::string content(size, '\0');
  // The + 1 keeps seed 0 from starting the xorshift at zero, a state it would never leave.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL * (seed + 1);
  for (std::uint64_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    content[i] = static_cast<char>(state);
  }
  return content;
}

Artifact artifact_for(std::string_view content, std::string path) {
  return Artifact{.path = std::move(path), .bytes = content.size(), .sha256 = sha256_hex(content)};
}

LauncherContext server_context(const std::string& base_url,
                               const std::filesystem::path& install_root,
                               std::chrono::milliseconds time_limit, std::uint64_t download_limit,
                               std::chrono::seconds minimum_speed_period) {
  const LauncherSettings settings{
      .release_feed_url = base_url + "/downloads/launcher-feed.json",
      .publisher_key_hex = std::string(64, '0'),
      .engine_sha256_hex = std::string(64, 'a'),
      .ca_bundle = test_certificates().ca_file.string(),
      .metadata_request_time_limit = time_limit,
      .range_request_time_limit = time_limit,
      .range_minimum_speed_period = minimum_speed_period,
      .download_limit = download_limit,
  };
  auto context = build_launcher_context(install_root.string(), settings,
                                        install_root.parent_path() / "launcher/brimhold-launcher");
  // A failed build throws, so a test either gets a usable context or ends with the builder's own
  // error text.
  if (!context) {
    throw std::runtime_error(context.error().text());
  }
  return std::move(*context);
}

std::filesystem::path part_path(const std::filesystem::path& install_root,
                                const Artifact& artifact) {
  // The name comes from the content hash alone, so artifacts with the same bytes at different
  // paths share one cache file.
  return install_root / "cache" / (artifact.sha256 + ".part");
}

std::filesystem::path verified_path(const std::filesystem::path& install_root,
                                    const Artifact& artifact) {
  return install_root / "cache" / (artifact.sha256 + ".verified");
}

}  // namespace brimhold::testing
