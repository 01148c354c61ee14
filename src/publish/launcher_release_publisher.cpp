/*
 * Publishes a launcher version into the content tree and signs the record that names its files.
 * The tree is opened first, and its lock covers everything from reading the current sequence to
 * replacing the feed. Files are copied into a staged folder, described from those copies, and
 * listed in a record that is signed and read back before anything becomes visible. Only then is
 * the folder moved to its version name and, last, the feed replaced. A failure before that move
 * drops the staged folder and leaves the old feed in place.
 */
#include "publish/launcher_release_publisher.hpp"

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/file.hpp"
#include "publish/artifact_file.hpp"
#include "publish/content_tree.hpp"
#include "publish/key_files.hpp"
#include "publish/release_options.hpp"
#include "publish/release_payload.hpp"
#include "release/launcher_version.hpp"
#include "release/release_limits.hpp"
#include "support/clock.hpp"

namespace brimhold::publish {
namespace {

namespace fs = std::filesystem;

// Copies the bytes into a file that must not exist yet. A failure can leave a partial copy behind;
// the caller copies into a staged folder, which is removed with its contents unless it is
// published.
Status copy_new_file(const fs::path& from, const fs::path& to) {
  auto source = platform::open_for_reading(from);
  if (!source) {
    return fail(std::move(source.error()).context(fmt::format("Read {}", from.string())));
  }
  auto target = platform::create_new(to);
  if (!target) {
    return fail(std::move(target.error()).context(fmt::format("Create {}", to.string())));
  }
  // Copies in pieces of at most 1 MiB (1 << 20 bytes), so memory use does not grow with the size
  // of the file.
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    auto read = source->read(buffer);
    if (!read) {
      return fail(std::move(read.error()).context(fmt::format("Read {}", from.string())));
    }
    // A read of zero bytes is the end of the file. A shorter read than the buffer is normal, which
    // is why only the first `*read` bytes are written below: the rest still holds older data.
    if (*read == 0) {
      break;
    }
    if (auto written = target->write_all(std::span(buffer).first(*read)); !written) {
      return fail(std::move(written.error()).context(fmt::format("Write {}", to.string())));
    }
  }
  // The bytes must reach the disk before the feed names this file, or a crash could leave a signed
  // record pointing at an incomplete copy.
  if (auto synced = target->sync(); !synced) {
    return fail(std::move(synced.error()).context(fmt::format("Write {}", to.string())));
  }
  return target->close();
}

// Builds the text that gets signed. The ordered JSON type keeps the fields in the order they are
// added here, where the plain one would sort them by name.
std::string launcher_release_json(const LauncherRelease& release) {
  nlohmann::ordered_json json;
  json["schema_version"] = release.schema_version;
  json["channel"] = release.channel;
  json["sequence"] = release.sequence;
  json["published_at"] = release.published_at;
  json["expires_at"] = release.expires_at;
  json["version"] = release.version;
  json["files"] = nlohmann::ordered_json::array();
  for (const auto& file : release.files) {
    nlohmann::ordered_json entry;
    entry["kind"] = file.kind;
    entry["path"] = file.path;
    entry["bytes"] = file.bytes;
    entry["sha256"] = file.sha256;
    json["files"].push_back(std::move(entry));
  }
  return json.dump();
}

// The sequence of the launcher feed being replaced: 0 when there is none, or when it does not
// authenticate with this key (it is replaced, and `note` says so).
Result<std::uint64_t> current_sequence(const ContentTree& tree, const Ed25519SecretKey& key,
                                       const std::function<void(std::string_view)>& note) {
  auto feed = tree.read_launcher_feed();
  if (!feed) {
    return fail(std::move(feed.error()));
  }
  // The outer result tells whether the feed could be read, the inner optional whether there is
  // one. A failed read is an error and must not pass for a missing feed, which would reset the
  // sequence to 0.
  if (!*feed) {
    return 0;
  }
  const auto public_key = key.public_key();
  auto current = read_signed_launcher_release(**feed, public_key, std::nullopt);
  if (!current) {
    note(fmt::format(
        "The current launcher feed {} does not authenticate with this key ({}); it will be "
        "replaced",
        tree.launcher_feed_path().string(), current.error().text()));
    // With 0 returned, a sequence from 1 upward is accepted, whatever number the old feed carried.
    return 0;
  }
  return current->sequence;
}

// The files asked for, in the order of their kinds.
std::vector<std::pair<LauncherFileKind, fs::path>> requested_files(
    const LauncherReleaseRequest& request) {
  // The Windows setup is always present and the Linux files are optional. This order is also the
  // order of the files in the signed record.
  std::vector<std::pair<LauncherFileKind, fs::path>> files = {
      {LauncherFileKind::WindowsSetup, request.windows_setup}};
  if (request.linux_archive) {
    files.emplace_back(LauncherFileKind::LinuxArchive, *request.linux_archive);
  }
  if (request.linux_package) {
    files.emplace_back(LauncherFileKind::LinuxPackage, *request.linux_package);
  }
  return files;
}

}  // namespace

// Puts the version into each name: for 0.1.5 the Debian package is
// "brimhold-launcher_0.1.5_amd64.deb". The same name serves for the copy on disk and for the path
// in the record, so the two cannot differ.
std::string launcher_file_name(LauncherFileKind kind, std::string_view version) {
  switch (kind) {
    case LauncherFileKind::WindowsSetup:
      return fmt::format("BrimholdLauncherSetup-{}.exe", version);
    case LauncherFileKind::LinuxArchive:
      return fmt::format("brimhold-launcher-{}-linux-x86_64.tar.gz", version);
    case LauncherFileKind::LinuxPackage:
      return fmt::format("brimhold-launcher_{}_amd64.deb", version);
  }
  return {};
}

Result<PublishedLauncherRelease> publish_launcher_release(
    const LauncherReleaseRequest& request, const std::function<void(std::string_view)>& note) {
  // Checked before anything is opened, because the version becomes a folder name and part of each
  // file name.
  if (auto version = validate_launcher_version(request.version); !version) {
    return fail(std::move(version.error()));
  }
  auto key = read_secret_key_file(request.key_file);
  if (!key) {
    return fail(std::move(key.error()));
  }
  // Must come before the current sequence is read: with the lock held, no second publisher can
  // raise that sequence between the comparison and the replacement of the feed.
  auto tree = ContentTree::open(request.content_root);
  if (!tree) {
    return fail(std::move(tree.error()));
  }
  auto previous = current_sequence(*tree, *key, note);
  if (!previous) {
    return fail(std::move(previous.error()));
  }
  // An equal sequence is refused too: over a feed holding 7, 7 fails and 8 passes.
  if (request.sequence <= *previous) {
    return fail(fmt::format(
        "The launcher feed {} holds sequence {}: a new launcher release needs a greater sequence",
        tree->launcher_feed_path().string(), *previous));
  }
  // Read once, so that the publication time, the expiry and the check of the signed record all
  // rest on the same moment.
  auto now = unix_seconds_now();
  if (!now) {
    return fail(std::move(now.error()));
  }
  auto staged = StagedVersion::create_launcher(*tree, request.version);
  if (!staged) {
    return fail(std::move(staged.error()));
  }

  LauncherRelease release;
  release.schema_version = LAUNCHER_RELEASE_SCHEMA_VERSION;
  release.channel = LAUNCHER_RELEASE_CHANNEL;
  release.sequence = request.sequence;
  release.published_at = *now;
  release.expires_at = *now + request.valid_days * SECONDS_PER_DAY;
  release.version = request.version;
  for (const auto& [kind, source] : requested_files(request)) {
    const std::string name = launcher_file_name(kind, request.version);
    const fs::path copy = staged->folder() / name;
    if (auto copied = copy_new_file(source, copy); !copied) {
      return fail(std::move(copied.error()));
    }
    // Describes the copy, not the source, so the size and digest belong to the bytes that will be
    // served even if the source changes meanwhile. The path given is the one under the final
    // version name, not the temporary folder.
    auto described = describe_artifact_file(
        copy, fmt::format("{}{}/{}", LAUNCHER_FILE_DIRECTORY_PREFIX, request.version, name));
    if (!described) {
      return fail(std::move(described.error()));
    }
    const Artifact& artifact = described->artifact;
    release.files.push_back({std::string(launcher_file_kind_name(kind)), artifact.path,
                             artifact.bytes, artifact.sha256});
  }

  // Signs the record as it stands now; a field changed in `release` after this would no longer
  // match the envelope.
  const std::string envelope = release_envelope_json(launcher_release_json(release), *key);
  // What the launcher reads must read: the record is checked as the launcher checks it.
  if (auto checked = read_signed_launcher_release(envelope, key->public_key(), *now); !checked) {
    return fail(std::move(checked.error()).context("Check the signed launcher release"));
  }
  // Once this succeeds the version name is taken. If replacing the feed then fails, the folder
  // stays, and a later run with the same version is refused when it stages.
  if (auto published = staged->publish(); !published) {
    return fail(std::move(published.error()));
  }
  if (auto replaced = tree->replace_launcher_feed(envelope); !replaced) {
    return fail(std::move(replaced.error()));
  }
  return PublishedLauncherRelease{std::move(release), tree->launcher_folder() / request.version,
                                  tree->launcher_feed_path()};
}

}  // namespace brimhold::publish
