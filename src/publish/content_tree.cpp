/*
 * Publishes version folders and feed documents so that each appears under its final name only once
 * it is complete. ContentTree::open locks the root and clears what an interrupted run left, which
 * frees the temporary names for the work that follows. New versions are filled in a hidden sibling
 * folder and renamed into place by StagedVersion::publish, while feeds are written to a
 * neighbouring file and moved over the old one. A version name that is taken is refused, whereas a
 * feed is meant to be replaced.
 */
#include "publish/content_tree.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/folder.hpp"
#include "publish/files.hpp"
#include "release/release_limits.hpp"

namespace brimhold::publish {
namespace {

Error version_exists(const std::filesystem::path& folder) {
  return Error(fmt::format(
      "Version folder {} exists already; a published version is never replaced", folder.string()));
}

// Names that never clash with a version (a version starts with a letter or digit).
constexpr std::string_view STAGING_PREFIX = ".publishing-";
constexpr std::string_view FEED_WRITING_SUFFIX = ".publishing";

// The suffix is added to the file name itself, so "feed.json" becomes "feed.json.publishing" in
// the same folder and the later move is a plain rename.
std::filesystem::path feed_writing_path(const std::filesystem::path& feed) {
  std::filesystem::path writing = feed;
  writing += FEED_WRITING_SUFFIX;
  return writing;
}

Result<platform::FolderLock> lock_root(const std::filesystem::path& root) {
  auto lock = platform::lock_folder_now(root);
  if (!lock) {
    return fail(std::move(lock.error()).context(fmt::format("Lock {}", root.string())));
  }
  // Getting no error but an empty value means that somebody else holds the lock, which is told
  // apart from a lock that could not be attempted.
  if (!*lock) {
    return fail(fmt::format("Another release is being published into {}", root.string()));
  }
  return std::move(**lock);
}

// Removes the staged version folders an interrupted publication left in `folder`.
Status remove_staged_folders(const std::filesystem::path& folder) {
  return platform::for_each_entry_name(folder, [&](const std::string& name) -> Status {
    // Everything without the prefix is left alone, published versions above all.
    if (!name.starts_with(STAGING_PREFIX)) {
      return {};
    }
    if (auto removed = platform::remove_tree(folder / name); !removed) {
      return fail(std::move(removed.error()).context(fmt::format("Remove {}", name)));
    }
    return {};
  });
}

// Removes a feed's temporary file left by an interrupted publication.
Status remove_feed_leftover(const std::filesystem::path& feed) {
  const auto writing = feed_writing_path(feed);
  auto attributes = platform::attributes_without_following(writing);
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  // A missing file is the normal case and counts as success.
  if (*attributes) {
    return platform::remove_file(writing);
  }
  return {};
}

// Removes what an interrupted publication left: staged version folders and the feeds' temporary
// files. Only called with the publishing lock held, so none of them is in use.
Status remove_leftovers(const ContentTree& tree) {
  for (const auto& folder : {tree.content_folder(), tree.launcher_folder()}) {
    auto attributes = platform::attributes_without_following(folder);
    if (!attributes) {
      return fail(std::move(attributes.error()));
    }
    // A folder that does not exist yet has nothing to clean and is no error.
    if (*attributes) {
      if (auto removed = remove_staged_folders(folder); !removed) {
        return removed;
      }
    }
  }
  for (const auto& feed : {tree.feed_path(), tree.launcher_feed_path()}) {
    if (auto removed = remove_feed_leftover(feed); !removed) {
      return removed;
    }
  }
  return {};
}

// Moves a folder to a name that must be free, never over an existing entry, not even an empty
// folder that appeared meanwhile.
Status move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  Status moved = platform::move_to_free_name(from, to);
  if (moved) {
    return moved;
  }
  // Refused because the name is taken: a version published meanwhile, or anything else there.
  auto attributes = platform::attributes_without_following(to);
  // If this check itself fails, the move's own error is reported below, as it says more about what
  // went wrong.
  if (attributes && *attributes) {
    return fail(version_exists(to));
  }
  return fail(
      std::move(moved.error()).context(fmt::format("Move {} to {}", from.string(), to.string())));
}

}  // namespace

Result<ContentTree> ContentTree::open(const std::filesystem::path& root) {
  const auto content = root / CONTENT_FOLDER_PATH;
  // The folders are made before locking because the lock is taken on the root, which has to exist
  // by then.
  if (auto made = platform::make_directories_durably(content); !made) {
    return fail(std::move(made.error()).context(fmt::format("Create {}", content.string())));
  }
  auto lock = lock_root(root);
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  // The lock moves into the tree before the cleanup, so it is held while leftovers are removed and
  // stays with the tree handed to the caller.
  ContentTree tree(root, std::move(*lock));
  if (auto removed = remove_leftovers(tree); !removed) {
    return fail(
        std::move(removed.error())
            .context(fmt::format("Clean up an interrupted publication in {}", content.string())));
  }
  return tree;
}

Result<std::optional<std::string>> ContentTree::read_document(
    const std::filesystem::path& path) const {
  auto attributes = platform::attributes_without_following(path);
  if (!attributes) {
    return fail(std::move(attributes.error()).context(fmt::format("Inspect {}", path.string())));
  }
  if (!*attributes) {
    return std::optional<std::string>();
  }
  // One byte more than the limit is requested, so that a caller can tell a document that is too
  // large from one of exactly the largest size.
  auto bytes = read_file_prefix(path, MAX_RELEASE_METADATA_BYTES + 1);
  if (!bytes) {
    return fail(std::move(bytes.error()).context(fmt::format("Read {}", path.string())));
  }
  return std::optional<std::string>(std::move(*bytes));
}

Status ContentTree::replace_document(const std::filesystem::path& feed,
                                     std::string_view envelope) const {
  const auto writing = feed_writing_path(feed);
  // Needs the temporary name to be free; the cleanup in ContentTree::open removes one left by an
  // earlier run.
  auto file = platform::create_new(writing);
  if (!file) {
    return fail(std::move(file.error()).context(fmt::format("Create {}", writing.string())));
  }
  // Each step runs only if the one before succeeded, and `written` keeps the first failure.
  // Flushing and closing come before the move, so the feed's name never points at text still being
  // written.
  Status written = file->write_all(envelope);
  if (written) {
    written = file->sync();
  }
  if (written) {
    written = file->close();
  }
  if (written) {
    written = platform::move_replacing(writing, feed);
  }
  if (!written) {
    (void)platform::remove_file(writing);
    return fail(std::move(written.error()).context(fmt::format("Write {}", feed.string())));
  }
  return {};
}

Result<StagedVersion> StagedVersion::create_in(const std::filesystem::path& parent,
                                               std::string_view version) {
  const auto target = parent / version;
  auto attributes = platform::attributes_without_following(target);
  if (!attributes) {
    return fail(std::move(attributes.error()).context(fmt::format("Inspect {}", target.string())));
  }
  // An early refusal that saves staging a version in vain. The name may still be taken later, so
  // publish() relies on a move that does not replace.
  if (*attributes) {
    return fail(version_exists(target));
  }
  if (auto made = platform::make_directories_durably(parent); !made) {
    return fail(std::move(made.error()).context(fmt::format("Create {}", parent.string())));
  }
  // Staged beside its target, version "1.4.0" in ".publishing-1.4.0", so that publishing is a
  // rename within one folder.
  auto staging = parent / (std::string(STAGING_PREFIX) + std::string(version));
  if (auto made = platform::make_directory(staging); !made) {
    return fail(std::move(made.error()).context(fmt::format("Create {}", staging.string())));
  }
  return StagedVersion(std::move(staging), target);
}

// Ownership passes with the move: the source's owned_ becomes false, so just one destructor
// removes the staging folder.
StagedVersion::StagedVersion(StagedVersion&& other) noexcept
    : staging_(std::move(other.staging_)),
      target_(std::move(other.target_)),
      owned_(std::exchange(other.owned_, false)) {}

StagedVersion::~StagedVersion() {
  // Still owned means never published, so the unfinished folder is dropped with its contents.
  if (owned_) {
    (void)platform::remove_tree(staging_);
  }
}

Status StagedVersion::publish() {
  // The staging folder is flushed before the rename, so that its entries reach the disk before the
  // public name does.
  if (auto synced = platform::sync_directory(staging_); !synced) {
    return fail(std::move(synced.error()).context(fmt::format("Flush {}", staging_.string())));
  }
  if (auto moved = move_without_replacing(staging_, target_); !moved) {
    return moved;
  }
  // Given up as soon as the move succeeds. If the flush below fails, the error is reported but the
  // version stays in place under its final name.
  owned_ = false;
  // The rename is recorded in the parent folder, which needs its own flush for the new name to
  // survive a power loss.
  if (auto synced = platform::sync_directory(target_.parent_path()); !synced) {
    return fail(
        std::move(synced.error()).context(fmt::format("Flush {}", target_.parent_path().string())));
  }
  return {};
}

}  // namespace brimhold::publish
