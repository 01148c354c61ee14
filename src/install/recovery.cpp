/*
 * Finishes a promotion the journal records as begun, working from what it finds on disk. A staged
 * tree that is still there is checked and moved into `current`; when it is gone, the move is taken
 * as done. Both paths then check `current` against the journal's payload hash before any cleanup.
 */
#include "install/recovery.hpp"

#include <fmt/format.h>

#include "install/current_game.hpp"
#include "install/install_summary.hpp"
#include "install/journal.hpp"
#include "install/step_failure.hpp"
#include "install/trusted_records.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "release/signed_release.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"
#include "storage/remove_managed_directory.hpp"
#include "storage/verify.hpp"

namespace brimhold {
namespace {

constexpr const char* GAME_RUNNING_MESSAGE = "Close Brimhold before finishing the update";

struct Paths {
  std::filesystem::path current;
  std::filesystem::path previous;
  std::filesystem::path staging;
  std::filesystem::path staged_tree;
};

Paths paths_of(const LauncherContext& context) {
  return Paths{
      .current = context.install_root / CURRENT_DIRECTORY,
      .previous = context.install_root / PREVIOUS_DIRECTORY,
      .staging = context.install_root / STAGING_DIRECTORY,
      .staged_tree = context.install_root / STAGING_NEW_DIRECTORY,
  };
}

constexpr std::string_view REMOVE_PREVIOUS = "Remove the previous game version";

// Moves the verified staged tree into `current`, keeping the old tree in `previous` until the
// new one is in place.
Status move_staged_tree(const LauncherContext& context, const Journal& journal, const Paths& paths,
                        DigestMemo* memo) {
  auto staged = read_receipt(context, paths.staged_tree);
  if (!staged) {
    return fail(std::move(staged.error()));
  }
  if (!*staged) {
    return fail("Staged installation has no verified receipt");
  }
  // An authentic receipt is not enough: the tree must also hold the very release this journal was
  // written for.
  if (release_payload_hash(**staged) != journal.payload_hash) {
    return fail("Staged release does not match the installation journal");
  }
  if (auto verified = verify_installed_files(paths.staged_tree, (*staged)->files, nullptr, memo);
      !verified) {
    return verified;
  }
  // Asked again because the hashing above can take long enough for the player to start the game
  // after the caller's check.
  if (auto running = refuse_running_game(context, GAME_RUNNING_MESSAGE); !running) {
    return running;
  }
  // `current` is absent on a first install, and also when an earlier run stopped between the two
  // moves below. In that second case `previous` holds the only old tree, so its removal must stay
  // inside this branch.
  if (may_be_present(paths.current)) {
    if (auto links = refuse_links_in_current(context); !links) {
      return links;
    }
    if (auto removed = in_step(remove_managed_directory(context.install_root, paths.previous),
                               REMOVE_PREVIOUS, paths.previous);
        !removed) {
      return removed;
    }
    if (auto moved = platform::move_replacing(paths.current, paths.previous); !moved) {
      return fail(std::move(moved.error())
                      .context("Move the previous game version; close the game and retry"));
    }
  }
  if (auto moved = platform::move_replacing(paths.staged_tree, paths.current); !moved) {
    // Puts the old tree back only where `current` is empty, so nothing is overwritten. Its own
    // result is dropped because the error worth reporting is the failed activation.
    if (may_be_present(paths.previous) && !may_be_present(paths.current)) {
      (void)platform::move_replacing(paths.previous, paths.current);
    }
    return fail(std::move(moved.error()).context("Activate the new game version"));
  }
  return {};
}

}  // namespace

Status recover_installation(const LauncherContext& context, DigestMemo* memo) {
  auto journal = read_journal(context);
  if (!journal) {
    return fail(std::move(journal.error()));
  }
  if (!*journal || !(*journal)->promoting) {
    return {};
  }
  if (auto running = refuse_running_game(context, GAME_RUNNING_MESSAGE); !running) {
    return running;
  }
  const Paths paths = paths_of(context);
  if (may_be_present(paths.staged_tree)) {
    if (auto moved = move_staged_tree(context, **journal, paths, memo); !moved) {
      return moved;
    }
  }

  auto committed = read_receipt(context, paths.current);
  if (!committed) {
    return fail(std::move(committed.error()));
  }
  if (!*committed) {
    return fail("No committed installation found during recovery");
  }
  // When the staged tree was already gone, this comparison is what tells a finished move from an
  // older release still sitting in `current`.
  if (release_payload_hash(**committed) != (*journal)->payload_hash) {
    return fail("Committed release does not match the installation journal");
  }
  if (auto verified = verify_installed_files(paths.current, (*committed)->files, nullptr, memo);
      !verified) {
    return verified;
  }
  if (auto written =
          in_step(write_install_summary(context, **committed), "Record the installed version in",
                  context.install_root / INSTALL_SUMMARY_NAME);
      !written) {
    return written;
  }
  // The old tree may go only now that `current` has passed its checks; until then it is the copy
  // to fall back on.
  if (auto removed = in_step(remove_managed_directory(context.install_root, paths.previous),
                             REMOVE_PREVIOUS, paths.previous);
      !removed) {
    return removed;
  }
  if (auto removed = in_step(remove_managed_directory(context.install_root, paths.staging),
                             "Remove the finished update's staging folder", paths.staging);
      !removed) {
    return removed;
  }
  // The journal goes last. Without it the next run returns early, so a stop before this point
  // would leave folders that recovery never comes back for.
  return in_step(remove_journal(context), "Remove the update journal",
                 context.install_root / JOURNAL_FILE_NAME);
}

}  // namespace brimhold
