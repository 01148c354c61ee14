/*
 * Builds the configuration of one operation, checking each setting before it is used. The
 * overloads form a chain: the first adds the compiled-in settings, the second finds the running
 * executable, and the third does the checks and fills the context. The first failure is returned
 * at once, so a caller gets a complete context or an error.
 */
#include "context/launcher_context.hpp"

#include <utility>

#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "storage/installation_path.hpp"

namespace brimhold {

// The suffix is added to the text before the paths are joined, since joining it with / would make
// it a component of its own, as in tools/butler/.exe.
std::filesystem::path update_engine_path(const std::filesystem::path& launcher_executable) {
  return launcher_executable.parent_path() /
         (std::string(UPDATE_ENGINE_RELATIVE_PATH) + std::string(platform::program_file_suffix()));
}

Result<LauncherContext> build_launcher_context(std::string install_path) {
  return build_launcher_context(std::move(install_path), compiled_in_settings());
}

Result<LauncherContext> build_launcher_context(std::string install_path,
                                               const LauncherSettings& settings) {
  auto launcher_executable = platform::current_executable_path();
  if (!launcher_executable) {
    return fail(std::move(launcher_executable.error()).context("Find launcher executable"));
  }
  return build_launcher_context(std::move(install_path), settings, *launcher_executable);
}

Result<LauncherContext> build_launcher_context(std::string install_path,
                                               const LauncherSettings& settings,
                                               const std::filesystem::path& launcher_executable) {
  // The installation path is judged first, so the user sees a refusal of their own choice
  // before any problem of the build settings.
  auto install_root = validate_installation_path(platform::path_from_text(install_path));
  if (!install_root) {
    return fail(std::move(install_root.error()));
  }

  auto feed_url = Url::parse_absolute(settings.release_feed_url);
  if (!feed_url) {
    return fail(std::move(feed_url.error()));
  }
  // The context promises an https feed to its readers, and this check is what upholds that.
  if (feed_url->scheme() != "https") {
    return fail("The release feed must use HTTPS");
  }

  // The limits are handed over when the client is created, so a changed download_limit takes
  // effect only in a context built afterwards.
  auto http_client = HttpClient::create(HttpClientSettings{
      .ca_bundle = settings.ca_bundle,
      .metadata_time_limit = settings.metadata_request_time_limit,
      .range_time_limit = settings.range_request_time_limit,
      .range_minimum_speed_period = settings.range_minimum_speed_period,
      .receive_limit = settings.download_limit,
  });
  if (!http_client) {
    return fail(std::move(http_client.error()));
  }

  // The key is 32 bytes, as long as a SHA-256 digest, so the digest decoder and type serve for it
  // too.
  auto publisher_key = decode_sha256_hex(settings.publisher_key_hex);
  if (!publisher_key) {
    return fail(std::move(publisher_key.error()));
  }

  const std::filesystem::path launcher_folder = launcher_executable.parent_path();
  // A bare file name has an empty parent path; the engine path would then be relative and depend
  // on the current working directory.
  if (launcher_folder.empty()) {
    return fail("Launcher has no parent directory");
  }

  return LauncherContext{
      .install_root = std::move(*install_root),
      .feed_url = std::move(*feed_url),
      .http_client = std::move(*http_client),
      .engine_path = update_engine_path(launcher_executable),
      .engine_sha256 = settings.engine_sha256_hex,
      .publisher_key = *publisher_key,
  };
}

}  // namespace brimhold
