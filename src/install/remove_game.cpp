#include "install/remove_game.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "context/operation_lock.hpp"
#include "install/current_game.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"
#include "storage/remove_managed_directory.hpp"

namespace brimhold {
namespace {

// The launcher's files in the root besides the marker and the lock.
constexpr std::array<std::string_view, 5> LAUNCHER_FILES = {JOURNAL_FILE_NAME, LATEST_RECORD_NAME,
                                                            INSTALL_SUMMARY_NAME, ENGINE_LOG_NAME,
                                                            INSTALL_MARKER_WRITING_NAME};

Status remove_if_present(const std::filesystem::path& file) {
  if (!may_be_present(file)) {
    return {};
  }
  return platform::remove_file(file);
}

// Everything but the marker and the lock file, while the lock is held.
Status remove_game_files(const LauncherContext& context) {
  const std::filesystem::path& root = context.install_root;
  if (auto running =
          refuse_running_game(context, "Brimhold is running. Close the game before removing it.");
      !running) {
    return running;
  }
  for (const std::string_view folder : {STAGING_DIRECTORY, PREVIOUS_DIRECTORY, CACHE_DIRECTORY}) {
    if (auto removed = remove_managed_directory(root, root / folder); !removed) {
      return removed;
    }
  }
  if (auto removed = remove_game_tree(root); !removed) {
    return removed;
  }
  for (const std::string_view file : LAUNCHER_FILES) {
    if (auto removed = remove_if_present(root / file); !removed) {
      return removed;
    }
  }
  return {};
}

Status remove_managed_game(const LauncherContext& context) {
  const std::filesystem::path& root = context.install_root;
  if (auto refused = refuse_links_in_path(root); !refused) {
    return refused;
  }
  if (!may_be_present(root)) {
    return {};
  }
  if (auto opened = open_installation(root, false); !opened) {
    return opened;
  }
  if (!may_be_present(root / INSTALL_MARKER_NAME)) {
    // An empty folder: nothing of the game's.
    return {};
  }
  {
    auto lock = acquire_operation_lock(root);
    if (!lock) {
      return fail(std::move(lock.error()));
    }
    if (auto removed = remove_game_files(context); !removed) {
      return removed;
    }
  }  // the lock is let go before its file is removed
  if (auto removed = remove_if_present(root / LOCK_FILE_NAME); !removed) {
    return removed;
  }
  // The marker goes last: until then, an interrupted removal leaves a managed installation that
  // the launcher still recognises and that can be removed again.
  if (auto removed = platform::remove_file(root / INSTALL_MARKER_NAME); !removed) {
    return removed;
  }
  // Files of the player's own in the folder keep it.
  (void)platform::remove_empty_directory(root);
  return {};
}

}  // namespace

Status remove_game(const LauncherContext& context) {
  return with_context(remove_managed_game(context), "Remove the game");
}

}  // namespace brimhold
