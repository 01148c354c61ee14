/*
 * Copies the build's constants into a new LauncherSettings on each call; fields not named here,
 * the time limits and download_limit, keep their defaults.
 */
#include "context/build_settings.hpp"
#include "context/engine_digest.hpp"
#include "context/launcher_settings.hpp"

namespace brimhold {

LauncherSettings compiled_in_settings() {
  return LauncherSettings{
      .release_feed_url = std::string(build_settings::RELEASE_FEED_URL),
      .publisher_key_hex = std::string(build_settings::TRUSTED_PUBLISHER_KEY_HEX),
      .engine_sha256_hex = std::string(UPDATE_ENGINE_SHA256_HEX),
      .ca_bundle = std::string(build_settings::CA_BUNDLE),
  };
}

}  // namespace brimhold
