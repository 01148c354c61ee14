#pragma once

#include <filesystem>
#include <string_view>

#include "selfupdate/launcher_update_check.hpp"
#include "selfupdate/launcher_update_context.hpp"
#include "support/error.hpp"

namespace brimhold {

// The switches with which the launcher runs a newer setup: silent, then the setup starts the
// launcher it installed once the running one has ended.
inline constexpr std::string_view SETUP_SILENT_SWITCH = "/S";
inline constexpr std::string_view SETUP_RESTART_SWITCH = "/restart";

// Puts the newer launcher in place and starts it; the caller ends this launcher on success.
// `file` is what download_launcher_update returned; its size and SHA-256 are checked again first,
// so nothing runs that differs from the signed file.
//   - Setup: the setup runs silently and starts the new launcher once this one has ended.
//   - PortableFolder: the archive is unpacked into a new folder beside the launcher's, which must
//     hold the launcher and its update engine and no links; the two folders swap names in one
//     step, the new launcher starts and the old folder is removed.
//   - SystemPackage: refused with "Install {} with the system's package tool": only the system
//     installs its packages.
Status apply_launcher_update(const LauncherUpdateContext& context, const LauncherUpdate& update,
                             const std::filesystem::path& file);

// The folder a portable launcher in `launcher_folder` is unpacked into before the swap, and
// where the old one lies after it: ".<folder name>.update" beside it.
std::filesystem::path portable_update_folder(const std::filesystem::path& launcher_folder);

}  // namespace brimhold
