#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder_lock.hpp"
#include "support/error.hpp"

// The content tree a static HTTPS server serves, below CONTENT_ROOT:
//
//   downloads/launcher-feed.json            the signed release envelope the launcher fetches
//   downloads/launcher-content/<version>/   full.pwr, full.pwr.sig and the patches of a version
//   downloads/launcher-update.json          the signed launcher release envelope
//   downloads/launcher-update/<version>/    the files that install that launcher version
//
// A version folder is built under a temporary name beside the others and renamed into place
// when complete; the feed is replaced last, in one step, so a server never serves a feed that
// names an incomplete artifact.

namespace brimhold::publish {

inline constexpr std::string_view FEED_PATH = "downloads/launcher-feed.json";
inline constexpr std::string_view CONTENT_FOLDER_PATH = "downloads/launcher-content";
inline constexpr std::string_view LAUNCHER_FEED_PATH = "downloads/launcher-update.json";
inline constexpr std::string_view LAUNCHER_FOLDER_PATH = "downloads/launcher-update";

class ContentTree {
 public:
  // Creates the content folders as needed and takes the publishing lock on CONTENT_ROOT, held
  // while the value lives: a second publisher into the same tree is refused meanwhile. Folders
  // and files left behind by an interrupted publication are removed.
  static Result<ContentTree> open(const std::filesystem::path& root);

  std::filesystem::path feed_path() const { return root_ / FEED_PATH; }
  std::filesystem::path content_folder() const { return root_ / CONTENT_FOLDER_PATH; }
  std::filesystem::path version_folder(std::string_view version) const {
    return content_folder() / version;
  }
  std::filesystem::path launcher_feed_path() const { return root_ / LAUNCHER_FEED_PATH; }
  std::filesystem::path launcher_folder() const { return root_ / LAUNCHER_FOLDER_PATH; }

  // The current feed's bytes, up to one byte over the envelope limit; empty when there is none.
  Result<std::optional<std::string>> read_feed() const { return read_document(feed_path()); }
  // The same for the launcher feed.
  Result<std::optional<std::string>> read_launcher_feed() const {
    return read_document(launcher_feed_path());
  }

  // Replaces the feed in one step: written and flushed under a sibling temporary name, moved
  // over the feed, and the folder flushed.
  Status replace_feed(std::string_view envelope) const {
    return replace_document(feed_path(), envelope);
  }
  // The same for the launcher feed.
  Status replace_launcher_feed(std::string_view envelope) const {
    return replace_document(launcher_feed_path(), envelope);
  }

 private:
  Result<std::optional<std::string>> read_document(const std::filesystem::path& path) const;
  Status replace_document(const std::filesystem::path& path, std::string_view envelope) const;

  ContentTree(std::filesystem::path root, platform::FolderLock lock)
      : root_(std::move(root)), lock_(std::move(lock)) {}

  std::filesystem::path root_;
  platform::FolderLock lock_;
};

// A version folder being built under a temporary name in the content folder; removed with
// everything in it unless it was published.
class StagedVersion {
 public:
  // Refuses a version whose folder exists already: a published version is never replaced.
  static Result<StagedVersion> create(const ContentTree& tree, std::string_view version) {
    return create_in(tree.content_folder(), version);
  }
  // The same for a launcher version, in the launcher folder.
  static Result<StagedVersion> create_launcher(const ContentTree& tree, std::string_view version) {
    return create_in(tree.launcher_folder(), version);
  }
  ~StagedVersion();
  StagedVersion(StagedVersion&& other) noexcept;
  StagedVersion& operator=(StagedVersion&&) = delete;
  StagedVersion(const StagedVersion&) = delete;
  StagedVersion& operator=(const StagedVersion&) = delete;

  // Where the artifacts are written meanwhile.
  const std::filesystem::path& folder() const { return staging_; }

  // Flushes the folder and moves it to its version name; refuses when that name has appeared.
  Status publish();

 private:
  static Result<StagedVersion> create_in(const std::filesystem::path& parent,
                                         std::string_view version);
  StagedVersion(std::filesystem::path staging, std::filesystem::path target)
      : staging_(std::move(staging)), target_(std::move(target)) {}

  std::filesystem::path staging_;
  std::filesystem::path target_;
  bool owned_ = true;
};

}  // namespace brimhold::publish
