#include "platform/self_replace.hpp"

namespace brimhold::platform {

LauncherInstallation launcher_installation(const std::filesystem::path&) {
  return LauncherInstallation::Setup;
}

Status unpack_portable_archive(const std::filesystem::path&, const std::filesystem::path&) {
  return fail("A portable launcher archive cannot be unpacked on Windows");
}

Status exchange_folders(const std::filesystem::path&, const std::filesystem::path&) {
  return fail("Folders cannot be swapped in one step on Windows");
}

}  // namespace brimhold::platform
