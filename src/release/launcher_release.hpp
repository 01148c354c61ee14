#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "release/release.hpp"
#include "support/error.hpp"

// The launcher's own release record: which launcher version the publisher offers and the signed
// size and digest of each file that installs it. It travels in the same envelope as the game's
// release record, signed with the same publisher key, under a feed of its own beside the game's.

namespace brimhold {

inline constexpr std::uint32_t LAUNCHER_RELEASE_SCHEMA_VERSION = 1;
// A channel of its own, so that neither record can ever be read as the other.
inline constexpr std::string_view LAUNCHER_RELEASE_CHANNEL = "launcher";
// The launcher feed, resolved against the game's feed address: a file beside it.
inline constexpr std::string_view LAUNCHER_FEED_NAME = "launcher-update.json";
// Every launcher file lives in "/downloads/launcher-update/<version>/".
inline constexpr std::string_view LAUNCHER_FILE_DIRECTORY_PREFIX = "/downloads/launcher-update/";

// The kinds of file a launcher release carries, at most one of each.
enum class LauncherFileKind : std::uint8_t {
  // The Windows setup, run silently over the installed launcher.
  WindowsSetup,
  // The portable Linux folder as a .tar.gz.
  LinuxArchive,
  // The Debian package, installed by the system's package tool.
  LinuxPackage,
};

// "windows-setup", "linux-archive", "linux-package".
std::string_view launcher_file_kind_name(LauncherFileKind kind);
std::optional<LauncherFileKind> parse_launcher_file_kind(std::string_view name);

// One file of a launcher release: its kind and where it lives, with its size and SHA-256.
struct LauncherFile {
  std::string kind;
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;

  Artifact artifact() const { return {path, bytes, sha256}; }
};

struct LauncherRelease {
  std::uint32_t schema_version = 0;
  std::string channel;
  std::uint64_t sequence = 0;
  std::uint64_t published_at = 0;
  std::uint64_t expires_at = 0;
  std::string version;
  std::vector<LauncherFile> files;

  // The file of `kind`, if the release has one.
  const LauncherFile* file(LauncherFileKind kind) const;
};

// Authenticates a launcher release envelope against the publisher key (the envelope rules of
// the game's release) and checks the record: schema 1 on the "launcher" channel ("Unsupported
// launcher release channel or format"), a sequence above 0, the validity interval and, with
// `now`, the clock; a launcher version; 1 to 3 files of known, distinct kinds, each a plain file
// in "/downloads/launcher-update/<version>/" with the ending of its kind (".exe", ".tar.gz",
// ".deb"), 1 byte to 64 GiB, and a lowercase SHA-256.
Result<LauncherRelease> read_signed_launcher_release(
    std::string_view metadata, std::span<const std::uint8_t, 32> publisher_key,
    std::optional<std::uint64_t> now);

}  // namespace brimhold
