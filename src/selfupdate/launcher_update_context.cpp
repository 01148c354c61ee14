#include "selfupdate/launcher_update_context.hpp"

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
  auto base =
      build_launcher_context(platform::path_text(update_folder), settings, launcher_executable);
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
