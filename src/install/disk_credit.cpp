/*
 * Measures how much of an update's disk need the staging and cache folders already meet, clears
 * downloads that a release does not name, and finds out by trial whether a volume can share files.
 * held_toward sums staged files through own_file_bytes and looks up both artifacts in the cache
 * through downloaded_of; disk_need subtracts the staged and downloaded parts of such a credit.
 * downloaded_of builds cache names as digest plus suffix and download_digest takes them apart
 * again, so the two must agree on that form.
 */
#include "install/disk_credit.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/file_clone.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {
namespace {

// The order matters to downloaded_of, which stops at the first usable file: a verified download
// counts before a partial one.
constexpr std::array<std::string_view, 2> DOWNLOAD_SUFFIXES = {".verified", ".part"};
constexpr std::string_view PROBE_NAME = ".share-probe";
constexpr std::string_view PROBE_CLONE_NAME = ".share-probe-clone";
constexpr std::string_view PROBE_LINK_NAME = ".share-probe-link";
// Deeper than any game path can be (each component is at least one character and a "/").
constexpr int MOST_FOLDER_DEPTH = 256;

// The bytes of the files below `folder` that are theirs alone: a file with more than one name is
// shared with the installed tree.
Result<std::uint64_t> own_file_bytes(const platform::Folder& folder, int depth) {
  // Ends the recursion: anything nested deeper counts as nothing instead of failing the sum.
  if (depth > MOST_FOLDER_DEPTH) {
    return std::uint64_t{0};
  }
  auto entries = folder.entries();
  if (!entries) {
    return fail(std::move(entries.error()));
  }
  std::uint64_t bytes = 0;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.kind == platform::FileKind::Directory) {
      auto inner = folder.open_folder(entry.name);
      // A subfolder that cannot be opened or listed adds 0, so the credit may come out too low but
      // the sum goes on. Only a failure to list the top folder reaches the caller.
      auto held = inner ? own_file_bytes(*inner, depth + 1) : Result<std::uint64_t>(0);
      bytes += held ? *held : 0;
      continue;
    }
    if (entry.kind != platform::FileKind::Regular) {
      continue;
    }
    auto file = folder.open_file(entry.name, platform::FileAccess::Read);
    auto status = file ? platform::file_status(*file) : Result<platform::FileStatus>();
    if (file && status && status->links == 1) {
      bytes += status->size;
    }
  }
  return bytes;
}

// What the cache holds of `artifact`: its verified file, or its partial download.
std::uint64_t downloaded_of(const platform::Folder& cache, const Artifact& artifact) {
  for (const std::string_view suffix : DOWNLOAD_SUFFIXES) {
    auto file = cache.open_file(artifact.sha256 + std::string(suffix), platform::FileAccess::Read);
    if (!file) {
      continue;
    }
    auto status = platform::file_status(*file);
    if (status && status->kind == platform::FileKind::Regular) {
      // Capped so that an oversized file cannot earn more than the artifact needs: 700 bytes held
      // for a 500-byte artifact count as 500.
      return std::min(status->size, artifact.bytes);
    }
  }
  return 0;
}

// The digest a download's name in the cache gives, or "" for any other name.
std::string_view download_digest(std::string_view name) {
  constexpr std::size_t DIGEST_DIGITS = 64;
  for (const std::string_view suffix : DOWNLOAD_SUFFIXES) {
    // The exact length is tested first, 73 characters with ".verified" and 69 with ".part";
    // uppercase digits do not match. The result is a view into `name` and must not outlive it.
    if (name.size() == DIGEST_DIGITS + suffix.size() && name.ends_with(suffix) &&
        name.substr(0, DIGEST_DIGITS).find_first_not_of("0123456789abcdef") ==
            std::string_view::npos) {
      return name.substr(0, DIGEST_DIGITS);
    }
  }
  return {};
}

Status remove_probes(const platform::Folder& folder) {
  for (const std::string_view name : {PROBE_NAME, PROBE_CLONE_NAME, PROBE_LINK_NAME}) {
    if (auto removed = folder.remove_file(name); !removed) {
      return fail(std::move(removed.error()));
    }
  }
  return {};
}

Result<bool> probe_sharing(const platform::Folder& folder) {
  auto probe = folder.create_file(PROBE_NAME);
  if (!probe || !*probe) {
    return probe ? Result<bool>(false) : fail(std::move(probe.error()));
  }
  constexpr std::string_view CONTENT = "a file to share";
  if (auto written = (*probe)->write_all(CONTENT); !written) {
    return fail(std::move(written.error()));
  }
  auto clone = folder.create_file(PROBE_CLONE_NAME);
  // A failed clone is no error here: the hard link below then decides the answer.
  if (clone && *clone) {
    auto cloned = platform::clone_file(**probe, **clone);
    if (cloned && *cloned) {
      return true;
    }
  }
  // Uses a third name because the clone's file may still exist after a failed clone.
  return folder.link_file(PROBE_NAME, folder, PROBE_LINK_NAME);
}

}  // namespace

Result<DiskCredit> held_toward(const LauncherContext& context, const Release& release,
                               const Artifact& package, bool kept) {
  DiskCredit credit;
  const std::filesystem::path staging =
      context.install_root / (kept ? STAGING_NEW_DIRECTORY : STAGING_DIRECTORY);
  if (auto staged = platform::Folder::open(staging)) {
    auto held = own_file_bytes(*staged, 0);
    if (!held) {
      return fail(std::move(held.error()));
    }
    (kept ? credit.staged_bytes : credit.freed_bytes) = *held;
  }
  if (auto cache = platform::Folder::open(context.install_root / CACHE_DIRECTORY)) {
    credit.downloaded_bytes =
        downloaded_of(*cache, package) + downloaded_of(*cache, release.signature);
  }
  return credit;
}

Status remove_other_downloads(const LauncherContext& context, const Release& release) {
  auto cache = platform::Folder::open(context.install_root / CACHE_DIRECTORY);
  if (!cache) {
    return {};  // no cache yet (or none that can be opened: the download says why)
  }
  // Patches are all named, whichever one is in use, so a download for a different starting release
  // stays. The views point into `release`, which outlives the set.
  std::unordered_set<std::string_view> named{release.full.sha256, release.signature.sha256};
  for (const Patch& patch : release.patches) {
    named.insert(patch.patch.sha256);
  }
  auto entries = cache->entries();
  if (!entries) {
    return fail(std::move(entries.error()));
  }
  for (const platform::FolderEntry& entry : *entries) {
    const std::string_view digest = download_digest(entry.name);
    if (entry.kind == platform::FileKind::Regular && !digest.empty() && !named.contains(digest)) {
      if (auto removed = cache->remove_file(entry.name); !removed) {
        return fail(std::move(removed.error()).context("Remove an earlier update's download"));
      }
    }
  }
  return {};
}

Result<bool> volume_shares_files(const std::filesystem::path& folder) {
  auto opened = platform::Folder::open(folder);
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  if (auto cleared = remove_probes(*opened); !cleared) {
    return fail(std::move(cleared.error()));
  }
  auto shares = probe_sharing(*opened);
  // Runs whether or not the probe succeeded, once probe_sharing has let go of its files. A failure
  // to clean up is returned in place of the probe's answer.
  if (auto cleared = remove_probes(*opened); !cleared) {
    return fail(std::move(cleared.error()));
  }
  return shares;
}

}  // namespace brimhold
