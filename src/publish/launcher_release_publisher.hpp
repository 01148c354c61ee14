#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "release/launcher_release.hpp"
#include "support/error.hpp"

namespace brimhold::publish {

// What the launcher-release command was asked to publish.
struct LauncherReleaseRequest {
  std::filesystem::path key_file;
  std::string version;
  std::uint64_t sequence = 0;
  std::filesystem::path windows_setup;
  std::optional<std::filesystem::path> linux_archive;
  std::optional<std::filesystem::path> linux_package;
  std::uint64_t valid_days = 0;
  std::filesystem::path content_root;
};

struct PublishedLauncherRelease {
  LauncherRelease release;
  std::filesystem::path version_folder;
  std::filesystem::path feed;
};

// The name a file of `kind` gets in the version folder of `version`:
// "BrimholdLauncherSetup-<V>.exe", "brimhold-launcher-<V>-linux-x86_64.tar.gz" or
// "brimhold-launcher_<V>_amd64.deb".
std::string launcher_file_name(LauncherFileKind kind, std::string_view version);

// Copies the files into a staged version folder, describes them by what was written, signs the
// record, moves the folder into place and replaces the launcher feed last. Refuses a sequence
// that is not above the current launcher feed's, and a version that was published before; a
// current feed of another key is replaced, and `note` says so.
Result<PublishedLauncherRelease> publish_launcher_release(
    const LauncherReleaseRequest& request, const std::function<void(std::string_view)>& note);

}  // namespace brimhold::publish
