/*
 * Leaves the launcher's download folder holding one checked update file and nothing else.
 * Downloading and clearing both hold the folder's lock until they return, so neither runs while
 * another process holds it. A download first tests the file already under the final name, fetches
 * and moves a new one only if that test fails, then sweeps out the other entries. The digest check
 * takes no lock and works on a path alone.
 */
#include "selfupdate/launcher_update_download.hpp"

#include <vector>

#include "net/artifact_download.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/folder_lock.hpp"
#include "platform/path_text.hpp"
#include "release/artifact.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;

constexpr const char* MISMATCH_TEXT =
    "The downloaded launcher file does not match its signed digest";

// Links are refused before the folder is made, so nothing is created through one. The caller must
// keep the returned lock alive for as long as it touches the folder.
Result<platform::FolderLock> lock_update_folder(const fs::path& folder) {
  if (auto refused = refuse_links_in_path(folder); !refused) {
    return fail(std::move(refused.error()));
  }
  if (auto made = platform::make_directories(folder); !made) {
    return fail(std::move(made.error()).context("Create the launcher's download folder"));
  }
  auto lock = platform::lock_folder_now(folder);
  if (!lock) {
    return fail(std::move(lock.error()).context("Lock the launcher's download folder"));
  }
  // An empty result without an error means that someone else holds the lock; the call does not
  // wait for it.
  if (!*lock) {
    return fail("Another Brimhold Launcher is updating itself");
  }
  return std::move(**lock);
}

// Removes the entries of `folder` but `keep`, with the lock already held.
Status remove_entries_but(const fs::path& folder, const std::optional<fs::path>& keep) {
  // Names are gathered first and removed afterwards, so the folder does not change while it is
  // being listed.
  std::vector<fs::path> entries;
  auto listed = platform::for_each_entry_name(folder, [&](const std::string& name) -> Status {
    const fs::path entry = folder / platform::path_from_text(name);
    // Paths are compared as text, so `keep` must be spelled with the same folder prefix; the same
    // file reached by another spelling would be removed.
    if (!keep || entry != *keep) {
      entries.push_back(entry);
    }
    return {};
  });
  if (!listed) {
    return listed;
  }
  for (const fs::path& entry : entries) {
    auto attributes = platform::attributes_without_following(entry);
    if (!attributes) {
      return fail(std::move(attributes.error()));
    }
    // An entry that vanished since the listing is already what this loop wants.
    if (!*attributes) {
      continue;
    }
    // Attributes are read without following, so a link to a directory is not taken for a directory
    // and its target's tree is not walked.
    Status removed = (*attributes)->kind == platform::FileKind::Directory
                         ? platform::remove_tree(entry)
                         : platform::remove_file(entry);
    if (!removed) {
      return fail(
          std::move(removed.error()).context("Remove " + platform::path_text(entry.filename())));
    }
  }
  return {};
}

}  // namespace

Status clear_launcher_downloads(const LauncherUpdateContext& context,
                                const std::optional<fs::path>& keep) {
  // Looked at before locking, because taking the lock would create the missing folder.
  auto attributes = platform::attributes_without_following(context.update_folder());
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if (!*attributes) {
    return {};
  }
  auto lock = lock_update_folder(context.update_folder());
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  return with_context(remove_entries_but(context.update_folder(), keep),
                      "Clear the launcher's download folder");
}

Status check_launcher_file(const fs::path& path, const LauncherFile& file) {
  auto attributes = platform::attributes_without_following(path);
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  // The size is compared first, so a missing, partial or oversized file is rejected without
  // hashing it.
  if (!*attributes || (*attributes)->size != file.bytes) {
    return fail(MISMATCH_TEXT);
  }
  auto digest = sha256_file(path);
  if (!digest) {
    return fail(std::move(digest.error()));
  }
  if (*digest != file.sha256) {
    return fail(MISMATCH_TEXT);
  }
  return {};
}

Result<fs::path> download_launcher_update(const LauncherUpdateContext& context,
                                          const LauncherUpdate& update, const ProgressSink& sink) {
  auto lock = lock_update_folder(context.update_folder());
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  const Artifact artifact = update.file.artifact();
  const fs::path named = context.update_folder() / artifact_file_name(artifact);
  if (auto refused = refuse_links_in_path(named); !refused) {
    return fail(std::move(refused.error()));
  }
  // Any failure here, an unreadable file included, leads to a fresh download rather than an error.
  if (!check_launcher_file(named, update.file)) {
    auto verified = download_artifact(context, artifact, sink);
    if (!verified) {
      return fail(std::move(verified.error()));
    }
    if (auto moved = platform::move_replacing(*verified, named); !moved) {
      return fail(std::move(moved.error()).context("Keep the downloaded launcher file"));
    }
  }
  // Older launchers' files and partial downloads go.
  if (auto cleared = remove_entries_but(context.update_folder(), named); !cleared) {
    // A failed sweep fails the call although the checked file is in place; a later call can take
    // that file without downloading again.
    return fail(std::move(cleared.error()).context("Clear the launcher's download folder"));
  }
  return named;
}

}  // namespace brimhold
