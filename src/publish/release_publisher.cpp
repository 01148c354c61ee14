#include "publish/release_publisher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/format/tree_rules.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "platform/file_status.hpp"
#include "publish/artifact_file.hpp"
#include "publish/content_tree.hpp"
#include "publish/digest_memo_file.hpp"
#include "publish/game_folder_check.hpp"
#include "publish/key_files.hpp"
#include "publish/package_memo.hpp"
#include "publish/release_payload.hpp"
#include "publish/remembered_package.hpp"
#include "release/release_limits.hpp"
#include "release/signed_release.hpp"
#include "storage/game_executable_name.hpp"
#include "support/clock.hpp"
#include "support/hex.hpp"

namespace brimhold::publish {
namespace {

// The older versions must give distinct patch files: none is the release itself, none is given
// twice, and no two differ only in letter case (their files would be one on a case-insensitive
// file system or server).
Status check_patch_sources(const ReleaseRequest& request) {
  if (request.patch_sources.size() > MAX_PATCHES) {
    return fail(fmt::format("At most {} --patch-from versions may be given", MAX_PATCHES));
  }
  for (std::size_t i = 0; i < request.patch_sources.size(); ++i) {
    const std::string& version = request.patch_sources[i].version;
    if (version == request.version) {
      return fail(fmt::format("--patch-from {} names the release's own version", version));
    }
    for (std::size_t j = 0; j < i; ++j) {
      const std::string& earlier = request.patch_sources[j].version;
      if (earlier == version) {
        return fail(fmt::format("--patch-from {} is given twice", version));
      }
      if (engine::path_key(earlier) == engine::path_key(version)) {
        return fail(fmt::format(
            "--patch-from versions {} and {} differ only in letter case; their patch files would "
            "be one file on a case-insensitive file system",
            earlier, version));
      }
    }
  }
  return {};
}

// Whether `inner` is `outer` or lies below it, comparing the paths with links resolved.
bool is_same_or_below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::error_code error;
  const auto inner_path =
      std::filesystem::weakly_canonical(std::filesystem::absolute(inner), error);
  const auto outer_path =
      error ? outer : std::filesystem::weakly_canonical(std::filesystem::absolute(outer), error);
  if (error) {
    return false;
  }
  const auto outer_end =
      std::mismatch(outer_path.begin(), outer_path.end(), inner_path.begin(), inner_path.end())
          .first;
  return outer_end == outer_path.end() ||
         (std::next(outer_end) == outer_path.end() && outer_end->empty());
}

bool is_same_folder(const std::filesystem::path& one, const std::filesystem::path& other) {
  return is_same_or_below(one, other) && is_same_or_below(other, one);
}

Status check_release_folder(const ReleaseRequest& request) {
  auto summary = check_game_folder(request.game_folder);
  if (!summary) {
    return fail(std::move(summary.error()));
  }
  if (!summary->has_game_executable) {
    return fail(fmt::format(
        "Game folder {} has no {} at its top level (in any letter case): the launcher starts it",
        request.game_folder.string(), GAME_EXECUTABLE_NAME));
  }
  if (summary->total_bytes == 0) {
    return fail(
        fmt::format("The files of game folder {} are all empty: a release holds at least one byte",
                    request.game_folder.string()));
  }
  if (is_same_or_below(request.content_root, request.game_folder)) {
    return fail(fmt::format("The content folder {} must not be inside the game folder {}",
                            request.content_root.string(), request.game_folder.string()));
  }
  for (const auto& source : request.patch_sources) {
    if (is_same_folder(source.folder, request.game_folder)) {
      continue;  // a renewal from the very folder being published, just checked
    }
    if (auto old = check_game_folder(source.folder); !old) {
      return fail(std::move(old.error()).context(fmt::format("--patch-from {}", source.version)));
    }
  }
  return {};
}

// A feed that authenticates with this key holds the sequence the launcher trusts: a release
// must go above it. A feed of another key (or none) holds nothing back and is replaced. Returns
// the feed's release when it authenticates.
Result<std::optional<Release>> check_above_current_feed(
    const ContentTree& tree, const Ed25519PublicKey& key, std::uint64_t sequence,
    const std::function<void(std::string_view)>& note) {
  auto feed = tree.read_feed();
  if (!feed) {
    return fail(std::move(feed.error()));
  }
  if (!*feed) {
    return std::nullopt;
  }
  auto current = read_signed_release(**feed, key, std::nullopt, 0);
  if (!current) {
    note(
        fmt::format("The current feed {} does not authenticate with this key ({}); it will be "
                    "replaced",
                    tree.feed_path().string(), current.error().text()));
    return std::nullopt;
  }
  if (current->sequence >= sequence) {
    return fail(fmt::format(
        "The feed {} holds release {} with sequence {}: a new release needs a greater sequence "
        "(the launcher refuses a reused or older one)",
        tree.feed_path().string(), current->version, current->sequence));
  }
  return std::move(*current);
}

// The full package of the release the feed names, when it is there: its frames of unchanged
// files are taken over (each checked against its digest) instead of compressed again.
std::filesystem::path earlier_full_package(const ContentTree& tree,
                                           const std::optional<Release>& current) {
  if (!current) {
    return {};
  }
  auto package = tree.version_folder(current->version) / FULL_PACKAGE_NAME;
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(package, error))
             ? package
             : std::filesystem::path();
}

// Signs the record and reads the envelope back exactly as the launcher does.
Result<Release> sign_and_check(const Release& record, const Ed25519SecretKey& key,
                               std::uint64_t now) {
  const std::string payload = release_payload_json(record);
  const std::string envelope = release_envelope_json(payload, key);
  const Ed25519PublicKey public_key = key.public_key();
  return with_context(read_signed_release(envelope, public_key, now, 0),
                      "The launcher would refuse this release");
}

// The digests a scan read, to be kept for the next release of the same folder.
struct KeptDigests {
  std::filesystem::path file;
  engine::DigestMemo memo;
};

struct Trees {
  engine::GameTree release;
  std::vector<engine::GameTree> old;  // in the order of the patch sources
  std::vector<KeptDigests> kept;
};

// How long a file must have been left alone before its digest is kept: well above the step of
// any file system's clock.
constexpr auto SETTLE_TIME = std::chrono::seconds(2);

// Scans a folder, taking the digests the last release of it read for files unchanged since.
Result<engine::GameTree> scan_remembering(const std::filesystem::path& folder,
                                          std::vector<KeptDigests>& kept) {
  auto memo_file = digest_memo_path(folder);
  const engine::DigestMemo known = memo_file ? read_digest_memo(*memo_file) : engine::DigestMemo{};
  KeptDigests next{memo_file ? *memo_file : std::filesystem::path(), {}};
  const auto settled = std::chrono::system_clock::now() - SETTLE_TIME;
  const engine::ScanMemo memo{
      &known, &next.memo,
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(settled.time_since_epoch())
              .count())};
  auto tree = engine::scan_game_tree(folder, memo);
  if (tree && memo_file) {
    kept.push_back(std::move(next));
  }
  return tree;
}

// Keeps the digests for the next release; a failure only costs that release a full read. A
// folder with nothing to keep (all of it just written) leaves no file behind.
void keep_digests(const std::vector<KeptDigests>& kept,
                  const std::function<void(std::string_view)>& note) {
  for (const auto& digests : kept) {
    if (digests.memo.empty()) {
      std::error_code ignored;
      std::filesystem::remove(digests.file, ignored);
      continue;
    }
    if (auto written = write_digest_memo(digests.file, digests.memo); !written) {
      note(fmt::format("Note: the file digests were not kept for the next release: {}",
                       written.error().text()));
    }
  }
}

Result<Trees> scan_trees(const ReleaseRequest& request,
                         const std::function<void(std::string_view)>& note) {
  note(fmt::format("Reading {}", request.game_folder.string()));
  std::vector<KeptDigests> kept;
  auto release = scan_remembering(request.game_folder, kept);
  if (!release) {
    return fail(std::move(release.error()));
  }
  Trees trees{std::move(*release), {}, std::move(kept)};
  for (const auto& source : request.patch_sources) {
    if (is_same_folder(source.folder, request.game_folder)) {
      // A renewal from the very folder being published: it was just read.
      engine::GameTree same = trees.release;
      same.root = source.folder;
      trees.old.push_back(std::move(same));
      continue;
    }
    note(fmt::format("Reading {} (version {})", source.folder.string(), source.version));
    auto old = scan_remembering(source.folder, trees.kept);
    if (!old) {
      return fail(std::move(old.error()).context(fmt::format("--patch-from {}", source.version)));
    }
    trees.old.push_back(std::move(*old));
  }
  return trees;
}

// Whether the file below `root` still has the size and digest it was read with.
bool same_content(const platform::Folder& root, const engine::TreeFile& file) {
  auto opened = engine::open_file_beneath(root, file.path);
  if (!opened) {
    return false;
  }
  auto status = platform::file_status(*opened);
  if (!status || status->size != file.size) {
    return false;
  }
  auto digest = engine::sha256_range(*opened, 0, file.size);
  return digest && *digest == file.sha256;
}

// A patch diffs changed files against the old folder's files as they were read: an old folder
// changed meanwhile would give players a patch that cannot apply, so the old files a patch may
// have read (those whose path holds other content in the release) are read again afterwards.
// Copies read nothing: they name a file by its digest.
Status check_old_folder_unchanged(const PatchSource& source, const engine::GameTree& scanned,
                                  const engine::GameTree& release) {
  std::map<std::string_view, const engine::TreeFile*> released;
  for (const auto& file : release.files) {
    released.emplace(file.path, &file);
  }
  auto root = engine::open_directory(source.folder);
  if (!root) {
    return fail(std::move(root.error()).context(fmt::format("--patch-from {}", source.version)));
  }
  for (const auto& old : scanned.files) {
    auto found = released.find(old.path);
    if (found == released.end() ||
        (found->second->size == old.size && found->second->sha256 == old.sha256)) {
      continue;
    }
    if (!same_content(*root, old)) {
      return fail(
          fmt::format("The game folder {} of version {} changed while its patch was made: {}",
                      source.folder.string(), source.version, old.path));
    }
  }
  return {};
}

// The launcher starts "Brimhold.exe" from the installed folder: a top-level executable of another
// letter case is accepted by the release rules but is found only on a case-insensitive file
// system. The launcher counts a game executable that may not be started as a damaged file, so
// the game executable is always published executable, even when the folder it was read from
// lost the bit (a copy from a file system without modes, say).
void mark_game_executable(engine::GameTree& tree,
                          const std::function<void(std::string_view)>& note) {
  for (auto& file : tree.files) {
    if (engine::path_key(file.path) != GAME_EXECUTABLE_NAME) {
      continue;
    }
    if (file.path != GAME_EXECUTABLE_FILE_NAME) {
      note(
          fmt::format("Note: the game executable is named {}; the launcher starts {}, which only "
                      "a case-insensitive file system finds under this name",
                      file.path, GAME_EXECUTABLE_FILE_NAME));
    }
    if (!file.executable) {
      note(
          fmt::format("Note: {} has no executable bit in the game folder; it is published "
                      "executable, since the launcher starts it",
                      file.path));
      file.executable = true;
    }
  }
}

// The record with every artifact at its largest: a payload that fits with these fits with the
// real ones, so the release is checked before anything is packaged.
Release provisional_record(const ReleaseSettings& settings, const ReleaseRequest& request,
                           const engine::GameTree& tree) {
  const std::string digest(64, 'f');
  auto artifact = [&](std::string_view name) {
    return Artifact{artifact_server_path(request.version, name), MAX_FILE_BYTES, digest};
  };
  std::vector<Patch> patches;
  for (const auto& source : request.patch_sources) {
    patches.push_back({source.version, artifact(patch_file_name(source.version))});
  }
  return describe_release(settings, tree, artifact(FULL_PACKAGE_NAME),
                          artifact(FULL_SIGNATURE_NAME), std::move(patches));
}

// Writes an artifact with `write`, which tells what it wrote when it read the file back as it
// was flushed; otherwise the file is read back here.
Result<Artifact> write_artifact(
    const std::filesystem::path& folder, const ReleaseRequest& request, std::string_view name,
    const std::function<Status(const std::filesystem::path&, std::optional<engine::WrittenFile>&)>&
        write,
    const std::function<void(std::string_view)>& note) {
  note(fmt::format("Writing {}", name));
  const auto file = folder / name;
  std::optional<engine::WrittenFile> written;
  if (auto wrote = write(file, written); !wrote) {
    return fail(std::move(wrote.error()).context(fmt::format("Write {}", name)));
  }
  const auto server_path = artifact_server_path(request.version, name);
  if (written) {
    return std::move(written_artifact_file(*written, server_path).artifact);
  }
  auto described = describe_artifact_file(file, server_path);
  if (!described) {
    return fail(std::move(described.error()));
  }
  return std::move(described->artifact);
}

// The stamp of the file at `file` when it is another name of `other`.
std::optional<engine::FileStamp> stamp_if_same_file(const std::filesystem::path& file,
                                                    const std::filesystem::path& other) {
  const auto stamp = regular_file_stamp_at(file);
  const auto other_stamp = regular_file_stamp_at(other);
  if (!stamp || !other_stamp || stamp->device != other_stamp->device ||
      stamp->inode != other_stamp->inode) {
    return std::nullopt;
  }
  return stamp;
}

// Writes the full package. When it takes every file over from the earlier package, it is that
// file under another name, found intact without being read (its digest remembered for its
// present stamp is the one the authenticated feed records for it) or else against that digest
// read whole: the feed's description of it holds for the new name too.
Result<ArtifactFile> write_full(const std::filesystem::path& folder, const ReleaseRequest& request,
                                const engine::GameTree& tree, const std::optional<Release>& current,
                                const std::filesystem::path& earlier_package,
                                const PackageMemo& memo,
                                const std::function<void(std::string_view)>& note) {
  engine::PackageOptions options;
  options.compression_level = request.compression_level;
  options.format_version = request.package_format;
  options.earlier_package = earlier_package;
  if (engine::is_compact_format(options.format_version)) {
    // The signature file lists where each file's frames lie in this package.
    options.signature_out = folder / FULL_SIGNATURE_NAME;
  }
  if (!earlier_package.empty()) {
    options.earlier_signature = earlier_package.parent_path() / FULL_SIGNATURE_NAME;
  }
  const auto file = folder / FULL_PACKAGE_NAME;
  const auto server_path = artifact_server_path(request.version, FULL_PACKAGE_NAME);
  std::optional<Artifact> earlier_artifact;
  if (!earlier_package.empty()) {
    note(fmt::format("Taking unchanged files' frames from {}", earlier_package.string()));
    if (auto digest = decode_sha256_hex(current->full.sha256)) {
      options.earlier_package_sha256 = *digest;
      earlier_artifact = current->full;
    }
  }
  const auto context = [&](Error error) {
    return fail(std::move(error).context(fmt::format("Write {}", FULL_PACKAGE_NAME)));
  };
  if (earlier_artifact) {
    const auto earlier_server_path = artifact_server_path(current->version, FULL_PACKAGE_NAME);
    auto linked = link_remembered_package(
        {earlier_package, earlier_server_path, *options.earlier_package_sha256}, memo, tree,
        options, file);
    if (!linked) {
      return context(std::move(linked.error()));
    }
    if (*linked) {
      note(fmt::format("Taking {} whole: unchanged since its digest was read",
                       earlier_package.string()));
      return ArtifactFile{{server_path, earlier_artifact->bytes, earlier_artifact->sha256},
                          *linked};
    }
  }
  note(fmt::format("Writing {}", FULL_PACKAGE_NAME));
  std::optional<engine::WrittenFile> written;
  options.on_written = [&written](const engine::WrittenFile& package) { written = package; };
  if (auto built = engine::write_full_package(tree, file, options); !built) {
    return context(std::move(built.error()));
  }
  if (written) {
    return written_artifact_file(*written, server_path);
  }
  if (earlier_artifact) {
    if (auto stamp = stamp_if_same_file(file, earlier_package)) {
      return ArtifactFile{{server_path, earlier_artifact->bytes, earlier_artifact->sha256}, stamp};
    }
  }
  return describe_artifact_file(file, server_path);
}

// The release's signature file. A full package of format 4 wrote it with its frames; an older
// format's engine reads the file without them, written here.
Result<Artifact> write_signature(const std::filesystem::path& folder, const ReleaseRequest& request,
                                 const engine::GameTree& tree,
                                 const std::function<void(std::string_view)>& note) {
  if (!engine::is_compact_format(request.package_format)) {
    return write_artifact(
        folder, request, FULL_SIGNATURE_NAME,
        [&](const auto& file, auto&) { return engine::write_signature_file(tree, file); }, note);
  }
  auto described = describe_artifact_file(
      folder / FULL_SIGNATURE_NAME, artifact_server_path(request.version, FULL_SIGNATURE_NAME));
  if (!described) {
    return fail(std::move(described.error()));
  }
  return std::move(described->artifact);
}

// Remembers the published full package's digest for the next release into the same tree.
void keep_package_digest(const PackageMemo& memo, const ContentTree& tree,
                         const ReleaseRequest& request, const ArtifactFile& full,
                         const std::function<void(std::string_view)>& note) {
  const auto digest = decode_sha256_hex(full.artifact.sha256);
  const auto file = tree.version_folder(request.version) / FULL_PACKAGE_NAME;
  const auto package = full.stamp && digest
                           ? std::optional(engine::StampedDigest{*full.stamp, *digest})
                           : std::nullopt;
  if (auto kept = memo.keep(full.artifact.path, file, package); !kept) {
    note(fmt::format("Note: the package digest was not kept for the next release: {}",
                     kept.error().text()));
  }
}

}  // namespace

Result<PublishedRelease> publish_release(const ReleaseRequest& request,
                                         const std::function<void(std::string_view)>& note) {
  if (auto checked = check_patch_sources(request); !checked) {
    return fail(std::move(checked.error()));
  }
  auto key = read_secret_key_file(request.key_file);
  if (!key) {
    return fail(std::move(key.error()));
  }
  if (auto checked = check_release_folder(request); !checked) {
    return fail(std::move(checked.error()));
  }
  auto tree = ContentTree::open(request.content_root);
  if (!tree) {
    return fail(std::move(tree.error()));
  }
  auto current = check_above_current_feed(*tree, key->public_key(), request.sequence, note);
  if (!current) {
    return fail(std::move(current.error()));
  }
  auto staged = StagedVersion::create(*tree, request.version);
  if (!staged) {
    return fail(std::move(staged.error()));
  }
  auto trees = scan_trees(request, note);
  if (!trees) {
    return fail(std::move(trees.error()));
  }
  mark_game_executable(trees->release, note);

  auto started = unix_seconds_now();
  if (!started) {
    return fail(std::move(started.error()));
  }
  ReleaseSettings settings{request.version, request.sequence, request.protocol_version, *started,
                           request.valid_days * SECONDS_PER_DAY};
  if (auto checked = sign_and_check(provisional_record(settings, request, trees->release), *key,
                                    settings.published_at);
      !checked) {
    return fail(std::move(checked.error()));
  }

  const auto& folder = staged->folder();
  const auto earlier_package = earlier_full_package(*tree, *current);
  const PackageMemo package_memo = PackageMemo::read(request.content_root);
  auto full =
      write_full(folder, request, trees->release, *current, earlier_package, package_memo, note);
  if (!full) {
    return fail(std::move(full.error()));
  }
  auto signature = write_signature(folder, request, trees->release, note);
  if (!signature) {
    return fail(std::move(signature.error()));
  }
  const auto signature_sha256 = decode_sha256_hex(signature->sha256);
  if (!signature_sha256) {
    return fail(std::move(signature_sha256.error()));
  }
  std::vector<Patch> patches;
  for (std::size_t i = 0; i < request.patch_sources.size(); ++i) {
    const auto& source = request.patch_sources[i];
    auto patch = write_artifact(
        folder, request, patch_file_name(source.version),
        [&](const auto& file, auto& written) {
          engine::PackageOptions options;
          options.format_version = request.package_format;
          options.patch_effort = request.patch_effort;
          options.signature_sha256 = *signature_sha256;
          options.on_written = [&written](const engine::WrittenFile& made) { written = made; };
          return engine::write_patch_package(trees->old[i], trees->release, file, options);
        },
        note);
    if (!patch) {
      return fail(std::move(patch.error()));
    }
    if (auto unchanged = check_old_folder_unchanged(source, trees->old[i], trees->release);
        !unchanged) {
      return fail(std::move(unchanged.error()));
    }
    patches.push_back({source.version, std::move(*patch)});
  }

  auto finished = unix_seconds_now();
  if (!finished) {
    return fail(std::move(finished.error()));
  }
  settings.published_at = *finished;
  auto release = sign_and_check(describe_release(settings, trees->release, full->artifact,
                                                 std::move(*signature), std::move(patches)),
                                *key, settings.published_at);
  if (!release) {
    return fail(std::move(release.error()));
  }
  if (auto published = staged->publish(); !published) {
    return fail(std::move(published.error()));
  }
  if (auto replaced = tree->replace_feed(release->envelope_bytes); !replaced) {
    return fail(std::move(replaced.error())
                    .context(fmt::format("The version folder {} is in place but the feed was not "
                                         "replaced; remove that folder before publishing again",
                                         tree->version_folder(request.version).string())));
  }
  keep_digests(trees->kept, note);
  keep_package_digest(package_memo, *tree, request, *full, note);
  return PublishedRelease{std::move(*release), tree->version_folder(request.version),
                          tree->feed_path()};
}

}  // namespace brimhold::publish
