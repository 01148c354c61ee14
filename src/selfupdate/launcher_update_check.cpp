/*
 * Fetches the launcher feed, authenticates it against the current clock and compares its version
 * with the running one. An empty result means that the launcher is up to date; an update carries
 * the whole release and the one file that fits this installation.
 */
#include "selfupdate/launcher_update_check.hpp"

#include <fmt/format.h>

#include "net/release_metadata.hpp"
#include "release/launcher_version.hpp"
#include "release/release_limits.hpp"
#include "support/clock.hpp"

namespace brimhold {

Result<std::optional<LauncherUpdate>> check_for_launcher_update(
    const LauncherUpdateContext& context) {
  auto envelope =
      fetch_release_metadata(context, context.launcher_feed_url, MAX_RELEASE_METADATA_BYTES);
  if (!envelope) {
    return fail(std::move(envelope.error()));
  }
  auto now = unix_seconds_now();
  if (!now) {
    return fail(std::move(now.error()));
  }
  auto release = read_signed_launcher_release(*envelope, context.base.publisher_key, *now);
  if (!release) {
    return fail(std::move(release.error()));
  }
  // The release's version was validated when it was read, so an absent order points to
  // own_version.
  const auto order = compare_launcher_versions(release->version, context.own_version);
  if (!order) {
    return fail(
        fmt::format("This launcher's version {} is not a launcher version", context.own_version));
  }
  if (*order == std::strong_ordering::equal) {
    return std::optional<LauncherUpdate>();
  }
  // An older offer is an error and not an empty result, so it cannot pass for being up to date.
  if (*order == std::strong_ordering::less) {
    return fail(fmt::format("Launcher release {} is older than this launcher ({})",
                            release->version, context.own_version));
  }
  const LauncherFile* file = release->file(context.file_kind());
  if (file == nullptr) {
    return fail(fmt::format("Launcher release {} has no {} file", release->version,
                            launcher_file_kind_name(context.file_kind())));
  }
  // Copied before the release is moved, because the pointer leads into the release's own list.
  LauncherFile chosen = *file;
  return std::optional<LauncherUpdate>(LauncherUpdate{std::move(*release), std::move(chosen)});
}

}  // namespace brimhold
