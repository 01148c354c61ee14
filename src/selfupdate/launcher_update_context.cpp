#include "selfupdate/launcher_update_context.hpp"

#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"

namespace brimhold {

std::string_view own_launcher_version() {
  return BRIMHOLD_LAUNCHER_VERSION;
}

Result<std::filesystem::path> default_launcher_update_folder() {
  auto local = platform::local_data_folder();
  if (!local) {
    return fail(std::move(local.error()).context("Find the local application-data folder"));
  }
  return *local / "Brimhold" / "BrimholdLauncher" / "launcher-update";
}

LauncherFileKind LauncherUpdateContext::file_kind() const {
  switch (installation) {
    case platform::LauncherInstallation::Setup:
      return LauncherFileKind::WindowsSetup;
    case platform::LauncherInstallation::SystemPackage:
      return LauncherFileKind::LinuxPackage;
    case platform::LauncherInstallation::PortableFolder:
      return LauncherFileKind::LinuxArchive;
  }
  return LauncherFileKind::WindowsSetup;
}

Result<LauncherUpdateContext> build_launcher_update_context(
    const LauncherSettings& settings, const std::filesystem::path& launcher_executable,
    std::string own_version, const std::filesystem::path& update_folder) {
  // The folder is the launcher's own, below the user's data folder, which may itself lie below
  // a link (a home folder moved elsewhere): the links on the way there are resolved once, and
  // links inside it are refused like links in a game folder.
  if (auto made = platform::make_directories(update_folder); !made) {
    return fail(std::move(made.error()).context("Create the launcher's download folder"));
  }
  auto resolved = platform::canonical_path(update_folder);
  if (!resolved) {
    return fail(std::move(resolved.error()).context("Find the launcher's download folder"));
  }
  auto base = build_launcher_context(platform::path_text(*resolved), settings, launcher_executable);
  if (!base) {
    return fail(std::move(base.error()));
  }
  auto launcher_feed = base->feed_url.resolve(LAUNCHER_FEED_NAME);
  if (!launcher_feed) {
    return fail(std::move(launcher_feed.error()));
  }
  return LauncherUpdateContext{
      .base = std::move(*base),
      .launcher_feed_url = std::move(*launcher_feed),
      .own_version = std::move(own_version),
      .launcher_executable = launcher_executable,
      .installation = platform::launcher_installation(launcher_executable),
  };
}

}  // namespace brimhold
