/*
 * Reads a signed launcher release into a LauncherRelease and returns it only when every check has
 * passed. The envelope is opened first, its payload is parsed through the JsonRecord field lists,
 * and the header fields, validity period, version and files are then checked in turn. The KINDS
 * table ties each file kind to its name in the JSON and its file ending, and both the file checks
 * and the lookups by kind draw on it.
 */
#include "release/launcher_release.hpp"

#include <algorithm>
#include <array>

#include "release/artifact.hpp"
#include "release/launcher_version.hpp"
#include "release/signed_envelope.hpp"
#include "support/json_record.hpp"

namespace brimhold {

template <>
struct JsonRecord<LauncherFile> {
  static constexpr auto fields = std::tuple(
      json_field("kind", &LauncherFile::kind), json_field("path", &LauncherFile::path),
      json_field("bytes", &LauncherFile::bytes), json_field("sha256", &LauncherFile::sha256));
};

template <>
struct JsonRecord<LauncherRelease> {
  static constexpr auto fields =
      std::tuple(json_field("schema_version", &LauncherRelease::schema_version),
                 json_field("channel", &LauncherRelease::channel),
                 json_field("sequence", &LauncherRelease::sequence),
                 json_field("published_at", &LauncherRelease::published_at),
                 json_field("expires_at", &LauncherRelease::expires_at),
                 json_field("version", &LauncherRelease::version),
                 json_field("files", &LauncherRelease::files));
};

namespace {

// One row per file kind: the name used in the JSON and the ending its path must have.
struct KindInfo {
  LauncherFileKind kind;
  std::string_view name;
  std::string_view ending;
};

// Rows must stand in the order of the enumerators' values, because info() uses the value as the
// index. A new kind needs its row here; the file count limit and the duplicate check take their
// size from this table.
constexpr std::array<KindInfo, 3> KINDS = {{
    {LauncherFileKind::WindowsSetup, "windows-setup", ".exe"},
    {LauncherFileKind::LinuxArchive, "linux-archive", ".tar.gz"},
    {LauncherFileKind::LinuxPackage, "linux-package", ".deb"},
}};

// The index is not range-checked, so `kind` must be an enumerator that has a row in KINDS.
const KindInfo& info(LauncherFileKind kind) {
  return KINDS[static_cast<std::size_t>(kind)];
}

// Accepts one to three files, each of a different kind; a release need not carry every kind. Each
// file must lie in the folder of the release's own version.
Status validate_launcher_files(const LauncherRelease& release) {
  if (release.files.empty() || release.files.size() > KINDS.size()) {
    return fail("Invalid launcher file count");
  }
  std::string prefix(LAUNCHER_FILE_DIRECTORY_PREFIX);
  prefix += release.version;
  prefix += '/';
  std::array<bool, KINDS.size()> seen{};
  for (const LauncherFile& file : release.files) {
    const auto kind = parse_launcher_file_kind(file.kind);
    if (!kind) {
      return fail("Unknown launcher file kind");
    }
    // exchange marks the kind and returns the earlier mark: a first "windows-setup" gets false and
    // passes, a second gets true and is refused. file() can therefore stop at the first match.
    if (std::exchange(seen[static_cast<std::size_t>(*kind)], true)) {
      return fail("Duplicate launcher file kind");
    }
    if (auto artifact = validate_artifact_in(file.artifact(), prefix); !artifact) {
      return artifact;
    }
    // The ending must fit the declared kind: a "linux-archive" whose path ends in ".deb" is
    // refused even though the path is otherwise valid.
    if (!file.path.ends_with(info(*kind).ending)) {
      return fail("Invalid launcher file name");
    }
  }
  return {};
}

}  // namespace

std::string_view launcher_file_kind_name(LauncherFileKind kind) {
  return info(kind).name;
}

// The match is exact, case included; an unknown name gives nothing, which validate_launcher_files
// turns into a failure.
std::optional<LauncherFileKind> parse_launcher_file_kind(std::string_view name) {
  const auto found =
      std::ranges::find_if(KINDS, [name](const KindInfo& kind) { return kind.name == name; });
  if (found == KINDS.end()) {
    return std::nullopt;
  }
  return found->kind;
}

// Gives null when the release has no file of this kind. The pointer leads into `files`, so it is
// valid only while that vector lives unchanged.
const LauncherFile* LauncherRelease::file(LauncherFileKind kind) const {
  const auto found = std::ranges::find(files, launcher_file_kind_name(kind), &LauncherFile::kind);
  return found == files.end() ? nullptr : &*found;
}

Result<LauncherRelease> read_signed_launcher_release(
    std::string_view metadata, std::span<const std::uint8_t, 32> publisher_key,
    std::optional<std::uint64_t> now) {
  // Fields are parsed only from the payload handed back here; a failure to open the envelope ends
  // the read before any JSON is looked at.
  auto payload = open_signed_envelope(metadata, publisher_key);
  if (!payload) {
    return fail(std::move(payload.error()));
  }
  auto release = with_context(read_json_record<LauncherRelease>(*payload),
                              "Read authenticated launcher release");
  if (!release) {
    return release;
  }
  if (release->schema_version != LAUNCHER_RELEASE_SCHEMA_VERSION ||
      release->channel != LAUNCHER_RELEASE_CHANNEL) {
    return fail("Unsupported launcher release channel or format");
  }
  // Zero is the only sequence refused here, since the function takes no earlier sequence to
  // compare with.
  if (release->sequence == 0) {
    return fail("Release sequence is older than the trusted version");
  }
  if (auto validity = check_release_validity(release->published_at, release->expires_at, now);
      !validity) {
    return fail(std::move(validity.error()));
  }
  // Must come before the file checks, which build the expected folder from this version.
  if (auto version = validate_launcher_version(release->version); !version) {
    return fail(std::move(version.error()));
  }
  if (auto files = validate_launcher_files(*release); !files) {
    return fail(std::move(files.error()));
  }
  return release;
}

}  // namespace brimhold
