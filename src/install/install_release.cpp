#include "install/install_release.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "context/operation_lock.hpp"
#include "install/current_game.hpp"
#include "install/disk_credit.hpp"
#include "install/disk_space.hpp"
#include "install/engine_runner.hpp"
#include "install/full_build_package.hpp"
#include "install/journal.hpp"
#include "install/kept_files.hpp"
#include "install/recovery.hpp"
#include "install/signature_listing.hpp"
#include "install/staging.hpp"
#include "install/step_failure.hpp"
#include "install/trusted_records.hpp"
#include "net/artifact_download.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "platform/volume.hpp"
#include "release/signed_release.hpp"
#include "storage/damaged_files.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"
#include "storage/remove_managed_directory.hpp"
#include "storage/verify.hpp"
#include "support/clock.hpp"

namespace brimhold {
namespace {

constexpr const char* GAME_RUNNING_MESSAGE = "Close Brimhold before updating or repairing it";

// A pause travels as an error, so it leaves through the same early returns as a failure.
Status stop_if_paused(const ProgressSink& sink) {
  if (sink.paused()) {
    return paused();
  }
  return {};
}

// The package that brings the installation to the release, and the tree the engine starts
// from; or nothing when the game is already exactly this release.
struct PackageChoice {
  const Artifact* package = nullptr;
  bool delta = false;
  // The installed release a patch starts from.
  const Release* from = nullptr;
  // A full build: the installed files that hold the release's files' bytes (none when nothing
  // is installed), and whether "Checking installed files" was sent already.
  std::optional<KeptFiles> kept;
  bool installed_checked = false;
};

// The first patch that starts from the installed version, or null when there is none. The pointer
// is into `release`.
const Patch* patch_from(const Release& release, const std::string& installed_version) {
  for (const Patch& patch : release.patches) {
    if (patch.from_version == installed_version) {
      return &patch;
    }
  }
  return nullptr;
}

// Whether every installed file is in `current` with its size. Nothing is read: a patch's run
// checks the bytes of each installed file where it uses them, once (see choose_patch_or_full).
bool installed_sizes_match(const std::filesystem::path& current, std::span<const FileEntry> files) {
  for (const FileEntry& file : files) {
    auto attributes =
        platform::attributes_without_following(current / platform::path_from_text(file.path));
    if (!attributes || !*attributes || (*attributes)->kind != platform::FileKind::Regular ||
        (*attributes)->size != file.bytes) {
      return false;
    }
  }
  return true;
}

// Whether the kept staging is this release built from the full package: an earlier run found
// that `current` is not the patch's base (or was a repair). It is continued, not replaced by
// the patch that already failed.
Result<bool> continues_full_build(const LauncherContext& context, const Release& release) {
  auto stored = read_journal(context);
  if (!stored) {
    return fail(std::move(stored.error()));
  }
  return *stored && **stored == journal_for(release, false, false);
}

// An update with a patch from the installed version. The installed tree is not read here: the
// engine checks each old file a patched file is made from (its size, and the result against
// the signature file), shares the unchanged ones with `staging/new` unread where the volume
// allows, and the verification of `staging/new` then reads every file once, shared ones
// included. A damaged installed file fails one of those checks, and the run builds from the
// full package instead (install_release). Missing files or other sizes are seen at once.
Result<std::optional<PackageChoice>> choose_patch_or_full(const LauncherContext& context,
                                                          const Release& release,
                                                          const Release& installed,
                                                          const Patch& patch) {
  const PackageChoice full{&release.full, false, nullptr, std::nullopt, true};
  auto continued = continues_full_build(context, release);
  if (!continued) {
    return fail(std::move(continued.error()));
  }
  if (*continued ||
      !installed_sizes_match(context.install_root / CURRENT_DIRECTORY, installed.files)) {
    return std::optional(full);
  }
  return std::optional(PackageChoice{&patch.patch, true, &installed, std::nullopt, true});
}

// Chooses between the incremental package and the full one. Empty when the installed tree is
// intact and is this very release.
Result<std::optional<PackageChoice>> choose_package(const LauncherContext& context,
                                                    const Release& release,
                                                    const std::optional<Release>& installed,
                                                    const ProgressSink& sink, bool repair,
                                                    DigestMemo& memo) {
  const PackageChoice full{&release.full, false, nullptr, std::nullopt, false};
  if (!installed || repair) {
    return std::optional(full);
  }
  const Patch* patch = patch_from(release, installed->version);
  if (patch == nullptr && installed->version != release.version) {
    return std::optional(full);
  }
  sink.report(ProgressStage::Verifying, 0, installed->installed_bytes, "Checking installed files");
  if (patch != nullptr && installed->version != release.version) {
    return choose_patch_or_full(context, release, *installed, *patch);
  }
  auto intact = verify_installed_files(context.install_root / CURRENT_DIRECTORY, installed->files,
                                       &sink, &memo);
  if (!intact && intact.error().is_paused()) {
    return fail(std::move(intact.error()));
  }
  std::optional<PackageChoice> choice = full;
  choice->installed_checked = true;
  if (intact) {
    if (installed->version == release.version &&
        release_payload_hash(*installed) == release_payload_hash(release)) {
      choice.reset();
    } else if (patch != nullptr) {
      choice = PackageChoice{&patch->patch, true, &*installed, std::nullopt, true};
    }
  }
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return fail(std::move(stopped.error()));
  }
  return choice;
}

// A full build over an installed tree fetches only what differs: the installed files are
// checked against the release first, each kept only when its digest computed now is the
// release's (a file this operation has read already and that is unchanged since is not read
// again: `memo`).
Status check_installed_for_full_build(const LauncherContext& context, const Release& release,
                                      const std::optional<Release>& installed,
                                      const ProgressSink& sink, DigestMemo& memo,
                                      PackageChoice& choice) {
  const std::filesystem::path current = context.install_root / CURRENT_DIRECTORY;
  if (choice.delta || !may_be_present(current)) {
    return {};
  }
  if (!choice.installed_checked) {
    sink.report(ProgressStage::Verifying, 0, release.installed_bytes, "Checking installed files");
  }
  auto kept = find_kept_files(current, release.files, installed, sink, &memo);
  if (!kept) {
    return fail(std::move(kept.error()));
  }
  choice.kept = std::move(*kept);
  return stop_if_paused(sink);
}

// Room for the work. Another release's downloads go first; what a kept staging of this update
// and its downloads hold counts toward the need, and a staging of another update (which
// prepare_staging removes next) as space about to be freed; where the engine shares the
// unchanged files of a patch with `current`, only the files it builds count for the new tree.
Status check_disk_space(const LauncherContext& context, const Release& release,
                        const PackageChoice& choice) {
  if (auto removed = remove_other_downloads(context, release); !removed) {
    return removed;
  }
  auto kept = staging_is_kept(context, release, choice.delta);
  if (!kept) {
    return fail(std::move(kept.error()));
  }
  auto credit = held_toward(context, release, *choice.package, *kept);
  if (!credit) {
    return fail(std::move(credit.error()));
  }
  std::optional<std::uint64_t> written;
  if (choice.from != nullptr) {
    auto shares = volume_shares_files(context.install_root);
    if (!shares) {
      return fail(std::move(shares.error()).context("Check the installation folder's volume"));
    }
    if (*shares) {
      written = built_bytes(release, *choice.from);
    }
  }
  auto need = disk_need(release, *choice.package, written, *credit);
  if (!need) {
    return fail(std::move(need.error()));
  }
  auto free_bytes = platform::free_space(context.install_root);
  if (!free_bytes) {
    return fail(std::move(free_bytes.error()));
  }
  if (auto space = check_free_space(*need, *free_bytes + credit->freed_bytes); !space) {
    return space;
  }
  // Before the first byte is downloaded: a file the drive cannot hold would fail part-way.
  auto largest = platform::largest_file_size(context.install_root);
  if (!largest) {
    return fail(std::move(largest.error()));
  }
  return *largest ? check_file_size_limit(release, *choice.package, **largest) : Status();
}

// A run of this update that ended after it began writing the receipt into the staged tree
// leaves the receipt, or its ".writing" file, where the engine finds a file that is not the
// game's and refuses to resume. Both go; the receipt is written again after verification.
Status remove_stale_receipt(const std::filesystem::path& staged_tree) {
  const std::string receipt(RECEIPT_FILE_NAME);
  for (const std::string& name : {receipt, "." + receipt + ".writing"}) {
    const std::filesystem::path path = staged_tree / name;
    auto attributes = platform::attributes_without_following(path);
    if (!attributes) {
      return fail(std::move(attributes.error()));
    }
    // An absent file is normal and skipped. The attributes are read without following, so a link
    // under this name is itself what gets found.
    if (*attributes) {
      if (auto removed = platform::remove_file(path); !removed) {
        return removed;
      }
    }
  }
  return {};
}

// An incremental package applies over `current`.
Result<PackageToApply> download_patch(const LauncherContext& context, const Artifact& patch,
                                      const ProgressSink& sink) {
  auto package = download_artifact(context, patch, sink);
  if (!package) {
    return fail(std::move(package.error()));
  }
  return PackageToApply{std::move(*package), context.install_root / CURRENT_DIRECTORY};
}

// The cause a patch run's failed verification of `staging/new` carries.
constexpr int SHARED_FILE_DAMAGED = ENGINE_FOUND_ANOTHER_BASE + 1;

// Whether a file of the staged tree that the patch leaves unchanged fails its check. Such a file
// is shared with `current` (or was copied from it), and is read for the first time by the
// verification of `staging/new`: one that fails there shows a damaged installed file. Asked only
// once that verification has failed; the memo spares what it read.
bool unchanged_file_damaged(const std::filesystem::path& staged_tree, const Release& release,
                            const Release& installed, DigestMemo& memo) {
  const std::vector<FileEntry> unchanged = unchanged_files(release, installed);
  auto damaged = find_damaged_files(
      staged_tree, unchanged, [] { return false; }, &memo);
  return !damaged || !damaged->empty();
}

// Builds and verifies `staging/new` from the downloaded package, then gives it its receipt. The
// digests read while verifying go to `memo`, for the promotion's checks of the same files.
Status stage_new_tree(const LauncherContext& context, const Release& release,
                      const PackageChoice& choice, const ProgressSink& sink, DigestMemo& memo) {
  const std::filesystem::path& root = context.install_root;
  auto signature = download_artifact(context, release.signature, sink);
  if (!signature) {
    return fail(std::move(signature.error()));
  }
  if (auto listed = check_signature_lists_release(*signature, release); !listed) {
    return listed;
  }
  auto package = choice.delta
                     ? download_patch(context, *choice.package, sink)
                     : obtain_full_build_package(context, release, choice.kept, *signature, sink);
  if (!package) {
    return fail(std::move(package.error()));
  }
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return stopped;
  }
  if (auto made = in_step(platform::make_directories(root / STAGING_EMPTY_DIRECTORY), "Create",
                          root / STAGING_EMPTY_DIRECTORY);
      !made) {
    return made;
  }
  if (auto checked = check_folder_trees_for_links(root / STAGING_DIRECTORY); !checked) {
    return checked;
  }
  if (auto removed = remove_stale_receipt(root / STAGING_NEW_DIRECTORY); !removed) {
    return removed;
  }
  sink.report(ProgressStage::Applying, 0, 0,
              choice.delta ? "Applying incremental update" : "Installing game files");
  // The kept files the engine links into `staging/new` are known there again by their digests
  // from the check of `current` (DigestMemo::accept_links_made_before), not read a second time.
  if (choice.kept) {
    confirm_kept_files(root / CURRENT_DIRECTORY, *choice.kept, memo);
  }
  if (auto applied =
          run_update_engine(context, package->package, *signature, root / STAGING_WORK_DIRECTORY,
                            root / STAGING_NEW_DIRECTORY, package->old_tree);
      !applied) {
    return applied;
  }
  memo.accept_links_made_until_now();
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return stopped;
  }
  sink.report(ProgressStage::Verifying, 0, release.installed_bytes, "Verifying installed files");
  if (auto verified =
          verify_installed_files(root / STAGING_NEW_DIRECTORY, release.files, &sink, &memo);
      !verified) {
    if (choice.from != nullptr && !verified.error().is_paused() &&
        unchanged_file_damaged(root / STAGING_NEW_DIRECTORY, release, *choice.from, memo)) {
      return fail(std::move(verified.error()).with_cause(SHARED_FILE_DAMAGED));
    }
    return verified;
  }
  const std::filesystem::path receipt = root / STAGING_NEW_DIRECTORY / RECEIPT_FILE_NAME;
  return in_step(write_file_atomic(receipt, release.envelope_bytes),
                 "Write the receipt of the new game version", receipt);
}

// Whether a patch run failed because `current` is not the patch's base or an installed file it
// shared is damaged: only the full package can build the release then.
bool needs_full_package(const Error& error) {
  return error.cause() == ENGINE_FOUND_ANOTHER_BASE || error.cause() == SHARED_FILE_DAMAGED;
}

// Builds `staging/new` from the full package after a patch run found that it cannot, as when the
// installed files fail their check: the staging is replaced by the full build's, which a later
// run continues (continues_full_build). Only what differs is fetched: the installed files that
// are still the release's are kept (the staged tree's check just read the shared ones: `memo`).
Status stage_from_full_package(const LauncherContext& context, const Release& release,
                               const std::optional<Release>& installed, PackageChoice& choice,
                               const ProgressSink& sink, DigestMemo& memo) {
  choice = PackageChoice{&release.full, false, nullptr, std::nullopt, true};
  if (auto checked =
          check_installed_for_full_build(context, release, installed, sink, memo, choice);
      !checked) {
    return checked;
  }
  if (auto space = check_disk_space(context, release, choice); !space) {
    return space;
  }
  if (auto prepared = prepare_staging(context, release, false); !prepared) {
    return prepared;
  }
  return stage_new_tree(context, release, choice, sink, memo);
}

}  // namespace

Status install_release(const LauncherContext& context, std::string_view envelope,
                       const ProgressSink& sink, bool repair) {
  auto lock = acquire_operation_lock(context.install_root);
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  if (auto recovered = recover_installation(context); !recovered) {
    return recovered;
  }
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return stopped;
  }
  auto now = unix_seconds_now();
  if (!now) {
    return fail(std::move(now.error()));
  }
  auto release = read_signed_release(envelope, context.publisher_key, *now, 0);
  if (!release) {
    return fail(std::move(release.error()));
  }
  if (auto trusted = check_trusted_records(context, *release); !trusted) {
    return trusted;
  }
  if (auto running = refuse_running_game(context, GAME_RUNNING_MESSAGE); !running) {
    return running;
  }
  auto installed = read_receipt(context, context.install_root / CURRENT_DIRECTORY);
  if (!installed && !repair) {
    return fail(std::move(installed.error()));
  }
  const std::optional<Release> installed_release =
      installed ? std::move(*installed) : std::optional<Release>();
  sink.report(ProgressStage::Preparing, 0, 0, "Preparing installation");

  DigestMemo installed_memo;
  auto choice = choose_package(context, *release, installed_release, sink, repair, installed_memo);
  if (!choice) {
    return fail(std::move(choice.error()));
  }
  if (!*choice) {
    return {};
  }
  if (auto checked = check_installed_for_full_build(context, *release, installed_release, sink,
                                                    installed_memo, **choice);
      !checked) {
    return checked;
  }
  if (auto engine = verify_update_engine(context); !engine) {
    return engine;
  }
  PackageChoice chosen = **choice;
  if (auto space = check_disk_space(context, *release, chosen); !space) {
    return space;
  }
  if (auto prepared = prepare_staging(context, *release, chosen.delta); !prepared) {
    return prepared;
  }
  // The promotion below checks the staged tree again before and after moving it into place; the
  // files this run has just verified and that have not changed since are not read again, nor are
  // the kept installed files the engine links into the staged tree (stage_new_tree).
  DigestMemo& memo = installed_memo;
  Status staged = stage_new_tree(context, *release, chosen, sink, memo);
  if (!staged && chosen.delta && needs_full_package(staged.error())) {
    staged = stage_from_full_package(context, *release, installed_release, chosen, sink, memo);
  }
  if (!staged) {
    return staged;
  }
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return stopped;
  }
  sink.report(ProgressStage::Finishing, 0, 0, "Finishing installation");
  if (auto links = refuse_links_in_current(context); !links) {
    return links;
  }
  if (auto committed = write_journal(context, journal_for(*release, chosen.delta, true));
      !committed) {
    return committed;
  }
  if (auto promoted = recover_installation(context, &memo); !promoted) {
    return promoted;
  }
  const std::filesystem::path latest_path = context.install_root / LATEST_RECORD_NAME;
  if (auto latest = in_step(write_file_atomic(latest_path, release->envelope_bytes),
                            "Record the latest release in", latest_path);
      !latest) {
    return latest;
  }
  if (auto removed =
          remove_managed_directory(context.install_root, context.install_root / CACHE_DIRECTORY);
      !removed) {
    return removed;
  }
  sink.report(ProgressStage::Finishing, release->installed_bytes, release->installed_bytes,
              "Ready to play");
  return {};
}

}  // namespace brimhold
