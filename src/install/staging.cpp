/*
 * Decides whether the staging area on disk can be continued. Both functions build the wanted
 * journal from their arguments and apply the same test to the stored one.
 */
#include "install/staging.hpp"

#include "install/journal.hpp"
#include "install/step_failure.hpp"
#include "platform/directories.hpp"
#include "storage/installation_layout.hpp"
#include "storage/remove_managed_directory.hpp"

namespace brimhold {
namespace {

// A stored journal for sequence 7 with `delta` true does not resume a full download of sequence 7.
bool resumes(const Journal& stored, const Journal& wanted) {
  return stored.sequence == wanted.sequence && stored.payload_hash == wanted.payload_hash &&
         stored.delta == wanted.delta && !stored.promoting;
}

}  // namespace

Result<bool> staging_is_kept(const LauncherContext& context, const Release& release, bool delta) {
  auto stored = read_journal(context);
  if (!stored) {
    return fail(std::move(stored.error()));
  }
  return *stored && resumes(**stored, journal_for(release, delta, false));
}

Status prepare_staging(const LauncherContext& context, const Release& release, bool delta) {
  const Journal wanted = journal_for(release, delta, false);
  const std::filesystem::path staging = context.install_root / STAGING_DIRECTORY;

  auto stored = read_journal(context);
  if (!stored) {
    return fail(std::move(stored.error()));
  }
  if (!*stored || !resumes(**stored, wanted)) {
    // The old files go before the new journal is written; the other way round, a stop in between
    // would leave a journal vouching for another release's files.
    if (auto removed = remove_managed_directory(context.install_root, staging); !removed) {
      return removed;
    }
    if (auto written = write_journal(context, wanted); !written) {
      return written;
    }
  }
  // Also needed when resuming, since a run may have stopped after writing the journal but before
  // creating the folder.
  return in_step(platform::make_directories(staging), "Create the staging folder", staging);
}

}  // namespace brimhold
