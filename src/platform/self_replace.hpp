#pragma once

#include <cstdint>
#include <filesystem>

#include "support/error.hpp"

// What a launcher needs of the system to put a newer copy of itself in place.

namespace brimhold::platform {

// How the running launcher was installed, which decides how a newer one replaces it.
enum class LauncherInstallation : std::uint8_t {
  // Windows: the setup installed it; a newer setup, run silently, replaces it.
  Setup,
  // Linux: the system's package tool installed it (its program lies under /usr); only that
  // tool may replace it.
  SystemPackage,
  // Linux: a folder unpacked from the portable archive; the launcher swaps in a newer folder.
  PortableFolder,
};

// The installation the launcher whose executable is `launcher_executable` belongs to.
LauncherInstallation launcher_installation(const std::filesystem::path& launcher_executable);

// Unpacks the .tar.gz `archive` into the empty folder `folder`, dropping the archive's one top
// folder, without taking owners from it. Fails where the system has no such archive tool.
Status unpack_portable_archive(const std::filesystem::path& archive,
                               const std::filesystem::path& folder);

// Swaps the names of the folders `a` and `b` in one step: no moment has either name missing.
// Both must be on the same volume. Fails where the system cannot swap in one step.
Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace brimhold::platform
