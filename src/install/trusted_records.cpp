/*
 * Reads stored release envelopes and authenticates them at every read, so a file's mere presence
 * proves nothing about its content. read_receipt tells which release a tree holds, while
 * check_trusted_records uses the stored records as a lower bound for a newly offered release.
 */
#include "install/trusted_records.hpp"

#include "release/release_limits.hpp"
#include "release/signed_release.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

// A stored envelope read back and authenticated again: no clock, so that it still reads after
// its validity has ended, and no sequence floor.
Result<Release> read_trusted_record(const LauncherContext& context,
                                    const std::filesystem::path& path) {
  auto envelope = read_file_bounded(path, MAX_RELEASE_METADATA_BYTES);
  if (!envelope) {
    return fail(std::move(envelope.error()));
  }
  return read_signed_release(*envelope, context.publisher_key, std::nullopt, 0);
}

}  // namespace

Result<std::optional<Release>> read_receipt(const LauncherContext& context,
                                            const std::filesystem::path& tree) {
  const std::filesystem::path receipt = tree / RECEIPT_FILE_NAME;
  // The receipt is tried first, and one that cannot be looked at is still read, so that its real
  // error is reported.
  if (may_be_present(receipt)) {
    auto release = read_trusted_record(context, receipt);
    if (!release) {
      return fail(std::move(release.error()));
    }
    return std::optional<Release>(std::move(*release));
  }
  // Failing here lets callers tell a damaged tree from one that was never installed, which gives
  // the empty result below.
  if (may_be_present(tree)) {
    return fail(
        "Installation receipt is missing. Restore the managed installation or select a new empty "
        "folder");
  }
  return std::optional<Release>();
}

Status check_trusted_records(const LauncherContext& context, const Release& release) {
  const std::filesystem::path records[] = {
      context.install_root / LATEST_RECORD_NAME,
      context.install_root / CURRENT_RECEIPT,
  };
  bool any_failed = false;
  int trusted = 0;
  for (const std::filesystem::path& path : records) {
    // An absent record counts neither as failed nor as read, so a new folder with no records
    // accepts any sequence.
    if (!may_be_present(path)) {
      continue;
    }
    auto record = read_trusted_record(context, path);
    if (!record) {
      any_failed = true;
      continue;
    }
    // With a record at sequence 12, an offered 11 is refused, 12 passes only with the same payload
    // hash, and 13 passes.
    if (release.sequence < record->sequence) {
      return fail("The server offered an older release. Refusing a rollback");
    }
    if (release.sequence == record->sequence &&
        release_payload_hash(release) != release_payload_hash(*record)) {
      return fail("Release sequence was reused with different content");
    }
    ++trusted;
  }
  // One failed record is tolerated if the other was read. A failed one beside an absent one is
  // refused, because nothing is left to compare with.
  if (any_failed && trusted == 0) {
    return fail(
        "Both trusted release records are unavailable. Restore the installation metadata or "
        "choose a new empty folder");
  }
  return {};
}

}  // namespace brimhold
