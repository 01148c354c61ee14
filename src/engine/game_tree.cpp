/*
 * Turns a game folder into a path-sorted list of regular files with sizes, executable bits and
 * SHA-256 digests, and that list into signature entries. The walk gathers names and sizes, the
 * paths are then checked as a set, and only after that are contents hashed on worker threads. A
 * memo can supply digests from an earlier scan, found by path and accepted only when the file's
 * stamp is unchanged.
 */
#include "engine/game_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "engine/file_io.hpp"
#include "engine/package_limits.hpp"
#include "engine/parallel_jobs.hpp"
#include "engine/safe_tree.hpp"
#include "engine/tree_rules.hpp"

namespace brimhold::engine {

namespace {

// Seconds are widened to 64 bits before the multiplication: 3 s and 7 ns give 3'000'000'007.
std::uint64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(time.tv_nsec);
}

// Device and inode expose a file replaced under the same path. The change time is included because
// a program can set the modification time back after a write.
FileStamp stamp_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim),
          nanoseconds(status.st_ctim)};
}

// The digest of an open file: the memo's when the file's stamp matches it, read otherwise. Sets
// `learned` when the digest may be remembered for a later scan.
Result<Digest> digest_of(int fd, const TreeFile& file, const struct stat& before,
                         const ScanMemo& memo, std::optional<StampedDigest>& learned) {
  const FileStamp stamp = stamp_of(before);
  if (memo.known != nullptr) {
    auto found = memo.known->find(file.path);
    if (found != memo.known->end() && found->second.stamp == stamp) {
      // Handing the old entry on keeps it in the learned map, though nothing was read.
      learned = found->second;
      return found->second.sha256;
    }
  }
  auto digest = sha256_range(fd, 0, file.size);
  if (!digest) {
    return digest;
  }
  // Both times must lie strictly before the limit: with a limit of 1000, 999 passes and 1000 does
  // not. A later write to a recently changed file could leave the same timestamp.
  if (memo.learned != nullptr && stamp.modified_ns < memo.settled_before_ns &&
      stamp.changed_ns < memo.settled_before_ns) {
    // A write during hashing shows up as a different stamp. The digest is still returned then, but
    // not remembered.
    auto after = stat_fd(fd);
    if (after && stamp_of(*after) == stamp) {
      learned = StampedDigest{stamp, *digest};
    }
  }
  return digest;
}

}  // namespace

Result<GameTree> scan_game_tree(const std::filesystem::path& folder, const ScanMemo& memo) {
  auto root = open_directory(folder);
  if (!root) {
    return fail(root.error());
  }
  GameTree tree;
  tree.root = folder;
  auto listed =
      walk_tree(root->get(), [&](const std::string& relative, const struct stat& status) -> Status {
        if (!S_ISREG(status.st_mode)) {
          return fail(fmt::format("Not a regular file: {}", relative));
        }
        if (tree.files.size() >= MAX_PACKAGE_FILES) {
          return fail(fmt::format("Too many files: a game holds at most {}", MAX_PACKAGE_FILES));
        }
        const auto size = static_cast<std::uint64_t>(status.st_size);
        if (size > MAX_FILE_BYTES) {
          return fail(fmt::format("File is too large: {}", relative));
        }
        // Subtracting from the limit cannot wrap, as the total never exceeds it: with a limit of
        // 100 and 90 counted, 10 fits and 11 is refused.
        if (size > MAX_TREE_BYTES - tree.total_bytes) {
          return fail("Game folder is too large");
        }
        tree.total_bytes += size;
        tree.files.push_back({relative, size, {}, (status.st_mode & S_IXUSR) != 0});
        return {};
      });
  if (!listed) {
    return fail(
        std::move(listed.error()).context(fmt::format("Read game folder {}", folder.string())));
  }
  if (tree.files.empty()) {
    return fail(fmt::format("Game folder holds no files: {}", folder.string()));
  }
  std::ranges::sort(tree.files, {}, &TreeFile::path);
  std::vector<std::string> paths;
  paths.reserve(tree.files.size());
  for (const auto& file : tree.files) {
    paths.push_back(file.path);
  }
  if (auto checked = check_tree_paths(paths); !checked) {
    return fail(
        std::move(checked.error()).context("The launcher could not install this game folder"));
  }
  // Largest files first, so that the threads finish together.
  std::vector<TreeFile*> by_size;
  // These pointers lead into tree.files, which must not grow or be reordered from here on.
  by_size.reserve(tree.files.size());
  for (auto& file : tree.files) {
    by_size.push_back(&file);
  }
  std::ranges::stable_sort(by_size, std::greater{}, &TreeFile::size);
  // One slot per job lets the threads record results without a lock.
  std::vector<std::optional<StampedDigest>> learned(by_size.size());
  auto hashed = run_parallel(by_size.size(), worker_count(0), [&](std::size_t job) -> Status {
    TreeFile& file = *by_size[job];
    auto opened = open_file_beneath(root->get(), file.path);
    if (!opened) {
      return fail(opened.error());
    }
    auto status = stat_fd(opened->get());
    // The digest covers exactly the size seen by the walk, so a file that has since grown or
    // shrunk fails the scan.
    if (!status || static_cast<std::uint64_t>(status->st_size) != file.size) {
      return fail(fmt::format("File changed while reading the game folder: {}", file.path));
    }
    auto digest = digest_of(opened->get(), file, *status, memo, learned[job]);
    if (!digest) {
      return fail(std::move(digest.error()).context(fmt::format("Read {}", file.path)));
    }
    file.sha256 = *digest;
    return {};
  });
  if (!hashed) {
    return fail(std::move(hashed.error()));
  }
  // Reached only when every file was hashed, so a failed scan adds nothing to the memo.
  if (memo.learned != nullptr) {
    for (std::size_t job = 0; job < by_size.size(); ++job) {
      if (learned[job]) {
        memo.learned->insert_or_assign(by_size[job]->path, *learned[job]);
      }
    }
  }
  return tree;
}

// Keeps the tree's order, which matters because check_signature compares entries by position.
std::vector<SignatureEntry> signature_entries(const GameTree& tree) {
  std::vector<SignatureEntry> entries;
  entries.reserve(tree.files.size());
  for (const auto& file : tree.files) {
    entries.push_back({file.path, file.executable, file.size, file.sha256});
  }
  return entries;
}

}  // namespace brimhold::engine
