/*
 * Lists a game folder, checks it against the package limits and path rules, and hashes its files
 * on several threads. The walk fills in paths and sizes, the list is sorted and checked, and only
 * then do workers add the digests, so a folder that breaks a rule is refused before its files are
 * read. A memo of stamps from an earlier scan spares reading files that kept theirs. Workers write
 * to slots of their own, and what they learned is merged once they have all finished. The last two
 * functions turn the tree into signature entries.
 */
#include "engine/pack/game_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/format/package_limits.hpp"
#include "engine/format/tree_rules.hpp"
#include "platform/path_text.hpp"
#include "platform/processors.hpp"
#include "support/parallel_jobs.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {

namespace {

// The digest of an open file: the memo's when the file's stamp matches it, read otherwise (its
// next part read on a second thread while the last is hashed, when `long_file`: a file that
// alone takes longer than the threads' shares of the rest). Sets `learned` when the file had
// settled: its digest may be remembered for a later scan, and its stamp stands for its bytes.
Result<Digest> digest_of(const platform::File& opened, const TreeFile& file,
                         const platform::FileStatus& before, const ScanMemo& memo, bool long_file,
                         std::optional<StampedDigest>& learned) {
  const FileStamp stamp = stamp_of(before);
  if (memo.known != nullptr) {
    auto found = memo.known->find(file.path);
    if (found != memo.known->end() && found->second.stamp == stamp) {
      // Passed on as learned too, so that a remembered file is in the new memo and gets its
      // settled stamp without being read.
      learned = found->second;
      return found->second.sha256;
    }
  }
  auto digest = long_file ? sha256_range_reading_ahead(opened, 0, file.size)
                          : sha256_range(opened, 0, file.size);
  if (!digest) {
    return digest;
  }
  // A file touched near the time of the scan could change again under the same times, so both must
  // lie before the limit: with a limit of 1000, modified 900 and changed 1000 is not settled.
  if (stamp.modified_ns < memo.settled_before_ns && stamp.changed_ns < memo.settled_before_ns) {
    // A second look shows whether the file changed while it was read. If it did, or the status
    // fails, the digest is still returned but not remembered.
    auto after = platform::file_status(opened);
    if (after && stamp_of(*after) == stamp) {
      learned = StampedDigest{stamp, *digest};
    }
  }
  return digest;
}

}  // namespace

FileStamp stamp_of(const platform::FileStatus& status) {
  // The identity is part of the stamp, so another file put at the same path differs even with
  // equal size and times.
  const auto [volume, file] = identity_fields(status.identity);
  return {volume, file, status.size, status.modified_ns, status.changed_ns};
}

Result<GameTree> scan_game_tree(const std::filesystem::path& folder, const ScanMemo& memo) {
  auto root = open_directory(folder);
  if (!root) {
    return fail(root.error());
  }
  GameTree tree;
  tree.root = folder;
  auto listed = walk_tree(
      *root, [&](const std::string& relative, const platform::FolderEntry& entry) -> Status {
        if (entry.kind != platform::FileKind::Regular) {
          return fail(fmt::format("Not a regular file: {}", relative));
        }
        if (tree.files.size() >= MAX_PACKAGE_FILES) {
          return fail(fmt::format("Too many files: a game holds at most {}", MAX_PACKAGE_FILES));
        }
        const std::uint64_t size = entry.size;
        if (size > MAX_FILE_BYTES) {
          return fail(fmt::format("File is too large: {}", relative));
        }
        // Subtracting from the limit avoids a sum that could overflow. The total never exceeds the
        // limit, so the difference cannot wrap: at 90 of 100, a file of 10 fits and one of 11 does
        // not.
        if (size > MAX_TREE_BYTES - tree.total_bytes) {
          return fail("Game folder is too large");
        }
        tree.total_bytes += size;
        tree.files.push_back({relative, size, {}, entry.executable, std::nullopt});
        return {};
      });
  if (!listed) {
    return fail(std::move(listed.error())
                    .context(fmt::format("Read game folder {}", platform::path_text(folder))));
  }
  if (tree.files.empty()) {
    return fail(fmt::format("Game folder holds no files: {}", platform::path_text(folder)));
  }
  // Must come before by_size takes pointers to the files, as sorting later would put other files
  // behind them.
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
  by_size.reserve(tree.files.size());
  // The workers fill in the tree through these pointers, so tree.files must not grow or be
  // reordered until they are done.
  for (auto& file : tree.files) {
    by_size.push_back(&file);
  }
  std::ranges::stable_sort(by_size, std::greater{}, &TreeFile::size);
  // One slot per job lets workers store results without a lock.
  std::vector<std::optional<StampedDigest>> learned(by_size.size());
  const unsigned workers = platform::worker_count(0);
  // With 100 bytes and 4 workers the share is 25, so a file of 40 would keep one thread busy after
  // the rest and is read ahead.
  const std::uint64_t share = tree.total_bytes / workers;
  auto hashed = run_parallel(by_size.size(), workers, [&](std::size_t job) -> Status {
    TreeFile& file = *by_size[job];
    auto opened = open_file_beneath(*root, file.path);
    if (!opened) {
      return fail(opened.error());
    }
    auto status = platform::file_status(*opened);
    // Limits and total were worked out from the size seen in the walk, so a file that has another
    // size by now is refused.
    if (!status || status->size != file.size) {
      return fail(fmt::format("File changed while reading the game folder: {}", file.path));
    }
    auto digest = digest_of(*opened, file, *status, memo, file.size > share, learned[job]);
    if (!digest) {
      return fail(std::move(digest.error()).context(fmt::format("Read {}", file.path)));
    }
    file.sha256 = *digest;
    if (learned[job]) {
      file.settled = learned[job]->stamp;
    }
    return {};
  });
  if (!hashed) {
    return fail(std::move(hashed.error()));
  }
  // Merged on this thread after the workers have ended, since a map cannot take writes from
  // several at once. A failed scan returns before this and teaches the memo nothing.
  if (memo.learned != nullptr) {
    for (std::size_t job = 0; job < by_size.size(); ++job) {
      if (learned[job]) {
        memo.learned->insert_or_assign(by_size[job]->path, *learned[job]);
      }
    }
  }
  return tree;
}

std::vector<SignatureEntry> signature_entries(const GameTree& tree) {
  std::vector<SignatureEntry> entries;
  entries.reserve(tree.files.size());
  for (const auto& file : tree.files) {
    entries.push_back({file.path, file.executable, file.size, file.sha256});
  }
  return entries;
}

SignatureFile tree_signature(const GameTree& tree) {
  SignatureFile signature{signature_entries(tree), {}, std::nullopt};
  const std::string bytes = encode_signature(signature.entries);
  // The digest is taken over the encoded bytes, not the entries, so it is the one a file holding
  // exactly these bytes has.
  signature.sha256 =
      sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return signature;
}

}  // namespace brimhold::engine
