#include "install/install_release.hpp"

#include <filesystem>
#include <optional>

#include "context/operation_lock.hpp"
#include "install/current_game.hpp"
#include "install/disk_space.hpp"
#include "install/engine_runner.hpp"
#include "install/journal.hpp"
#include "install/recovery.hpp"
#include "install/staging.hpp"
#include "install/trusted_records.hpp"
#include "net/artifact_download.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/volume.hpp"
#include "release/signed_release.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"
#include "storage/remove_managed_directory.hpp"
#include "storage/verify.hpp"
#include "support/clock.hpp"

namespace brimhold {
namespace {

constexpr const char* GAME_RUNNING_MESSAGE = "Close Brimhold before updating or repairing it";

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
};

const Patch* patch_from(const Release& release, const std::string& installed_version) {
  for (const Patch& patch : release.patches) {
    if (patch.from_version == installed_version) {
      return &patch;
    }
  }
  return nullptr;
}

// Chooses between the incremental package and the full one. Empty when the installed tree is
// intact and is this very release.
Result<std::optional<PackageChoice>> choose_package(const LauncherContext& context,
                                                    const Release& release,
                                                    const std::optional<Release>& installed,
                                                    const ProgressSink& sink, bool repair) {
  const PackageChoice full{&release.full, false};
  if (!installed || repair) {
    return std::optional(full);
  }
  const Patch* patch = patch_from(release, installed->version);
  if (patch == nullptr && installed->version != release.version) {
    return std::optional(full);
  }
  sink.report(ProgressStage::Verifying, 0, installed->installed_bytes, "Checking installed files");
  auto intact =
      verify_installed_files(context.install_root / CURRENT_DIRECTORY, installed->files, &sink);
  if (!intact && intact.error().is_paused()) {
    return fail(std::move(intact.error()));
  }
  std::optional<PackageChoice> choice = full;
  if (intact) {
    if (installed->version == release.version &&
        release_payload_hash(*installed) == release_payload_hash(release)) {
      choice.reset();
    } else if (patch != nullptr) {
      choice = PackageChoice{&patch->patch, true};
    }
  }
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return fail(std::move(stopped.error()));
  }
  return choice;
}

Status check_disk_space(const LauncherContext& context, const Release& release,
                        const Artifact& package) {
  auto need = disk_need(release, package);
  if (!need) {
    return fail(std::move(need.error()));
  }
  auto free_bytes = platform::free_space(context.install_root);
  if (!free_bytes) {
    return fail(std::move(free_bytes.error()));
  }
  if (auto space = check_free_space(*need, *free_bytes); !space) {
    return space;
  }
  // Before the first byte is downloaded: a file the drive cannot hold would fail part-way.
  auto largest = platform::largest_file_size(context.install_root);
  if (!largest) {
    return fail(std::move(largest.error()));
  }
  return *largest ? check_file_size_limit(release, package, **largest) : Status();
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
    if (*attributes) {
      if (auto removed = platform::remove_file(path); !removed) {
        return removed;
      }
    }
  }
  return {};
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
  auto package = download_artifact(context, *choice.package, sink);
  if (!package) {
    return fail(std::move(package.error()));
  }
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return stopped;
  }
  if (auto made = platform::make_directories(root / STAGING_EMPTY_DIRECTORY); !made) {
    return made;
  }
  if (auto checked = check_tree_for_links(root / STAGING_DIRECTORY); !checked) {
    return checked;
  }
  if (auto removed = remove_stale_receipt(root / STAGING_NEW_DIRECTORY); !removed) {
    return removed;
  }
  sink.report(ProgressStage::Applying, 0, 0,
              choice.delta ? "Applying incremental update" : "Installing game files");
  const std::filesystem::path old_tree =
      root / (choice.delta ? CURRENT_DIRECTORY : STAGING_EMPTY_DIRECTORY);
  if (auto applied = run_update_engine(context, *package, *signature, root / STAGING_WORK_DIRECTORY,
                                       root / STAGING_NEW_DIRECTORY, old_tree);
      !applied) {
    return applied;
  }
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return stopped;
  }
  sink.report(ProgressStage::Verifying, 0, release.installed_bytes, "Verifying installed files");
  if (auto verified =
          verify_installed_files(root / STAGING_NEW_DIRECTORY, release.files, &sink, &memo);
      !verified) {
    return verified;
  }
  return write_file_atomic(root / STAGING_NEW_DIRECTORY / RECEIPT_FILE_NAME,
                           release.envelope_bytes);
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

  auto choice = choose_package(context, *release, installed_release, sink, repair);
  if (!choice) {
    return fail(std::move(choice.error()));
  }
  if (!*choice) {
    return {};
  }
  if (auto engine = verify_update_engine(context); !engine) {
    return engine;
  }
  if (auto space = check_disk_space(context, *release, *(*choice)->package); !space) {
    return space;
  }
  if (auto prepared = prepare_staging(context, *release, (*choice)->delta); !prepared) {
    return prepared;
  }
  // The promotion below checks the staged tree again before and after moving it into place; the
  // files this run has just verified and that have not changed since are not read again.
  DigestMemo memo;
  if (auto staged = stage_new_tree(context, *release, **choice, sink, memo); !staged) {
    return staged;
  }
  if (auto stopped = stop_if_paused(sink); !stopped) {
    return stopped;
  }
  sink.report(ProgressStage::Finishing, 0, 0, "Finishing installation");
  if (auto committed = write_journal(context, journal_for(*release, (*choice)->delta, true));
      !committed) {
    return committed;
  }
  if (auto promoted = recover_installation(context, &memo); !promoted) {
    return promoted;
  }
  if (auto latest =
          write_file_atomic(context.install_root / LATEST_RECORD_NAME, release->envelope_bytes);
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
