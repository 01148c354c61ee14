#pragma once

#include <filesystem>
#include <string>

#include "context/launcher_context.hpp"
#include "context/launcher_settings.hpp"
#include "net/download_context.hpp"
#include "platform/self_replace.hpp"
#include "release/launcher_release.hpp"
#include "support/error.hpp"
#include "support/url.hpp"

namespace brimhold {

// The version of this launcher build.
std::string_view own_launcher_version();

// Where the launcher keeps its own downloads: "Brimhold/BrimholdLauncher/launcher-update" in the
// user's local data folder.
Result<std::filesystem::path> default_launcher_update_folder();

// What a check, download or application of a launcher update starts from: the operation's
// launcher context built for the launcher's own folder (its feed, HTTPS client and publisher
// key), the launcher feed beside the game's, and the running launcher.
struct LauncherUpdateContext {
  // `install_root` is the launcher's own download folder; `feed_url` the game's feed, whose
  // origin is the only one downloaded from.
  LauncherContext base;
  Url launcher_feed_url;
  // The running launcher: its version, its executable and how it was installed.
  std::string own_version;
  std::filesystem::path launcher_executable;
  platform::LauncherInstallation installation = platform::LauncherInstallation::Setup;

  const std::filesystem::path& update_folder() const { return base.install_root; }
  // The kind of launcher file that replaces this installation.
  LauncherFileKind file_kind() const;

  operator DownloadContext() const { return base; }
};

// Builds the context for a launcher of version `own_version` whose executable is
// `launcher_executable`, downloading into `update_folder` (created, and taken with the links on
// its way resolved), with the launcher's build settings.
Result<LauncherUpdateContext> build_launcher_update_context(
    const LauncherSettings& settings, const std::filesystem::path& launcher_executable,
    std::string own_version, const std::filesystem::path& update_folder);

}  // namespace brimhold
