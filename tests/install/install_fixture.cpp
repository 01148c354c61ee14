/*
 * Builds the launcher context that install tests work with, tying it to a temporary root and to
 * the fixture's own publisher key. A context that can't be built throws, as a constructor has no
 * result to return.
 */
#include "install_fixture.hpp"

#include <stdexcept>

namespace brimhold::testing {
namespace {

LauncherContext context_for(const std::filesystem::path& root,
                            const std::filesystem::path& launcher, const TestPublisher& publisher,
                            std::string engine_sha256) {
  const LauncherSettings settings{
      .release_feed_url = "https://releases.brimhold.test/downloads/launcher-feed.json",
      .publisher_key_hex = publisher.public_key_hex(),
      .engine_sha256_hex = std::move(engine_sha256),
      .ca_bundle = "",
  };
  auto context = build_launcher_context(root.string(), settings, launcher);
  if (!context) {
    throw std::runtime_error(context.error().text());
  }
  return std::move(*context);
}

}  // namespace

// Members are initialised in the order the struct declares them, so dir, publisher and root must
// stay ahead of context, which uses all three. The root folder itself is created only after the
// context has been built.
InstallFixture::InstallFixture(std::string engine_sha256, std::filesystem::path launcher)
    : root(dir / "game"),
      context(context_for(root, launcher.empty() ? dir / "launcher/brimhold-launcher" : launcher,
                          publisher, std::move(engine_sha256))) {
  std::filesystem::create_directories(root);
}

}  // namespace brimhold::testing
