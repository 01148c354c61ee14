/*
 * Turns the feed's answer into the stored record of the latest release. Every step returns on
 * failure, so that record is replaced only by an envelope that passed authentication and the
 * comparison with the trusted records.
 */
#include "install/release_check.hpp"

#include "context/operation_lock.hpp"
#include "install/recovery.hpp"
#include "install/step_failure.hpp"
#include "install/trusted_records.hpp"
#include "net/release_metadata.hpp"
#include "release/release_limits.hpp"
#include "release/signed_release.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"
#include "support/clock.hpp"

namespace brimhold {

Result<Release> check_for_release(const LauncherContext& context) {
  auto lock = acquire_operation_lock(context.install_root);
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  // Must come before the trusted records are read: finishing a promotion changes the receipt in
  // `current` that the new release is compared with.
  if (auto recovered = recover_installation(context); !recovered) {
    return fail(std::move(recovered.error()));
  }
  auto envelope = fetch_release_metadata(context, context.feed_url, MAX_RELEASE_METADATA_BYTES);
  if (!envelope) {
    return fail(std::move(envelope.error()));
  }
  auto now = unix_seconds_now();
  if (!now) {
    return fail(std::move(now.error()));
  }
  auto release = read_signed_release(*envelope, context.publisher_key, *now, 0);
  if (!release) {
    return fail(std::move(release.error()));
  }
  if (auto trusted = check_trusted_records(context, *release); !trusted) {
    return fail(std::move(trusted.error()));
  }
  const std::filesystem::path latest = context.install_root / LATEST_RECORD_NAME;
  // Stores the envelope as received, not the parsed release, so that its signature can be checked
  // again later.
  if (auto written =
          in_step(write_file_atomic(latest, *envelope), "Record the latest release in", latest);
      !written) {
    return fail(std::move(written.error()));
  }
  return release;
}

}  // namespace brimhold
