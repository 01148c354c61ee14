/*
 * Installs a downloaded launcher file by the route that fits the installation. The file is checked
 * against its signed entry first; then either a setup is started, or an archive is unpacked beside
 * the running launcher, inspected, exchanged with its folder and started. A failure before the
 * exchange leaves the running launcher's folder in place, while after it the new one stays even if
 * it cannot be started.
 */
#include "selfupdate/launcher_update_apply.hpp"

#include <fmt/format.h>

#include "context/launcher_context.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/self_replace.hpp"
#include "selfupdate/launcher_update_download.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;

// Success means that the setup was started, not that it has finished.
Status run_setup(const fs::path& setup) {
  platform::SpawnRequest request;
  request.program = setup;
  request.arguments = {std::string(SETUP_SILENT_SWITCH), std::string(SETUP_RESTART_SWITCH)};
  request.standard_input = platform::StandardInput::Null;
  if (auto started = platform::spawn_detached(request); !started) {
    return fail(std::move(started.error()).context("Start the launcher's setup"));
  }
  return {};
}

// The unpacked folder holds a launcher and its update engine as plain files, and no links.
Status check_unpacked_launcher(const fs::path& folder, const fs::path& launcher_name) {
  if (auto links = check_tree_for_links(folder); !links) {
    return links;
  }
  for (const fs::path& needed :
       {folder / launcher_name, update_engine_path(folder / launcher_name)}) {
    auto attributes = platform::attributes_without_following(needed);
    if (!attributes) {
      return fail(std::move(attributes.error()));
    }
    // A missing entry and one of another kind, such as a directory, are refused alike.
    if (!*attributes || (*attributes)->kind != platform::FileKind::Regular) {
      return fail(fmt::format("The new launcher folder lacks {}",
                              platform::path_text(needed.lexically_relative(folder))));
    }
  }
  return {};
}

Status swap_in_portable(const LauncherUpdateContext& context, const fs::path& archive) {
  const fs::path folder = context.launcher_executable.parent_path();
  const fs::path launcher_name = context.launcher_executable.filename();
  const fs::path staged = portable_update_folder(folder);
  // Files left by an interrupted update would mix with the new ones, so unpacking starts in a
  // fresh folder.
  if (auto removed = platform::remove_tree(staged); !removed) {
    return fail(std::move(removed.error()).context("Remove an earlier launcher update folder"));
  }
  if (auto made = platform::make_directory(staged); !made) {
    return fail(std::move(made.error()).context("Create the new launcher folder"));
  }
  // Each step runs only if the one before succeeded, so a folder that fails the inspection is
  // never exchanged.
  Status ready = platform::unpack_portable_archive(archive, staged);
  if (ready) {
    ready = check_unpacked_launcher(staged, launcher_name);
  }
  if (ready) {
    ready = platform::exchange_folders(staged, folder);
  }
  if (!ready) {
    (void)platform::remove_tree(staged);
    return fail(std::move(ready.error()).context("Put the new launcher in place"));
  }
  platform::SpawnRequest request;
  // After the exchange the original path leads to the new launcher and the staged path to the old
  // one.
  request.program = folder / launcher_name;
  request.working_directory = folder;
  request.standard_input = platform::StandardInput::Null;
  request.new_session = true;
  // The result is kept so that the old folder is removed before a failed start is reported.
  Status started = platform::spawn_detached(request);
  // The old launcher's files go either way: the new one is in place.
  (void)platform::remove_tree(staged);
  if (!started) {
    return fail(std::move(started.error()).context("Start the new launcher"));
  }
  return {};
}

}  // namespace

fs::path portable_update_folder(const fs::path& launcher_folder) {
  // For "/opt/game" this gives "/opt/.game.update". A sibling folder normally shares the file
  // system, which an exchange of names needs.
  return launcher_folder.parent_path() /
         ("." + platform::path_text(launcher_folder.filename()) + ".update");
}

Status apply_launcher_update(const LauncherUpdateContext& context, const LauncherUpdate& update,
                             const fs::path& file) {
  if (auto checked = check_launcher_file(file, update.file); !checked) {
    return checked;
  }
  switch (context.installation) {
    case platform::LauncherInstallation::Setup:
      return run_setup(file);
    case platform::LauncherInstallation::PortableFolder:
      return swap_in_portable(context, file);
    // Goes on to the refusal below, whose message names the file that has just passed the check.
    case platform::LauncherInstallation::SystemPackage:
      break;
  }
  return fail(fmt::format("Install {} with the system's package tool", platform::path_text(file)));
}

}  // namespace brimhold
