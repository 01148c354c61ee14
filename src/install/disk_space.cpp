/*
 * Computes the free bytes an update needs and turns a shortage, or a file too large for the drive,
 * into a message. disk_need adds up the tree, the two downloads and a fixed margin, less what is
 * already held, while built_bytes counts only files whose content the installed release lacks.
 * Nothing here reads the disk: free space, size limit and credit come from the caller.
 */
#include "install/disk_space.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace brimhold {
namespace {

constexpr const char* OVERFLOW_MESSAGE = "Release disk requirements overflow";

}  // namespace

Result<std::uint64_t> disk_need(const Release& release, const Artifact& package) {
  return disk_need(release, package, std::nullopt, DiskCredit{});
}

Result<std::uint64_t> disk_need(const Release& release, const Artifact& package,
                                std::optional<std::uint64_t> written_tree_bytes,
                                const DiskCredit& credit) {
  std::uint64_t tree = 0;
  // Without a given figure, room for two whole trees is assumed.
  if (written_tree_bytes) {
    tree = *written_tree_bytes;
  } else if (__builtin_mul_overflow(release.installed_bytes, std::uint64_t{2}, &tree)) {
    return fail(OVERFLOW_MESSAGE);
  }
  std::uint64_t downloads = 0;
  if (__builtin_add_overflow(package.bytes, release.signature.bytes, &downloads)) {
    return fail(OVERFLOW_MESSAGE);
  }
  // The min keeps these unsigned subtractions from wrapping below 0. With a tree of 20, downloads
  // of 5, 3 staged and 2 downloaded, 17 + 3 = 20 remain before the margin.
  tree -= std::min(tree, credit.staged_bytes);
  downloads -= std::min(downloads, credit.downloaded_bytes);
  std::uint64_t need = 0;
  if (__builtin_add_overflow(tree, downloads, &need) ||
      __builtin_add_overflow(need, DISK_MARGIN_BYTES, &need)) {
    return fail(OVERFLOW_MESSAGE);
  }
  return need;
}

// Matches by digest alone, so a renamed file counts as unchanged, and each of several copies is
// listed.
std::vector<FileEntry> unchanged_files(const Release& release, const Release& installed) {
  std::unordered_set<std::string_view> installed_digests;
  installed_digests.reserve(installed.files.size());
  for (const FileEntry& file : installed.files) {
    installed_digests.insert(file.sha256);
  }
  std::vector<FileEntry> unchanged;
  for (const FileEntry& file : release.files) {
    if (installed_digests.contains(file.sha256)) {
      unchanged.push_back(file);
    }
  }
  return unchanged;
}

std::uint64_t built_bytes(const Release& release, const Release& installed) {
  // The release's sizes add up to its installed_bytes, which fits in 64 bits.
  std::uint64_t built = release.installed_bytes;
  // Cannot drop below 0, as the unchanged files are a subset of those summed: sizes 6 and 4 with
  // the 6 unchanged leave 4.
  for (const FileEntry& file : unchanged_files(release, installed)) {
    built -= file.bytes;
  }
  return built;
}

Status check_free_space(std::uint64_t need, std::uint64_t free_bytes) {
  if (free_bytes >= need) {
    return {};
  }
  const double gibibytes = static_cast<double>(need) / 1'073'741'824.0;
  return fail(fmt::format(
      "Insufficient free space. This update needs approximately {:.2f} GiB of temporary free "
      "space",
      gibibytes));
}

Status check_file_size_limit(const Release& release, const Artifact& package,
                             std::uint64_t largest) {
  // A file of exactly `largest` bytes still passes.
  bool too_large = package.bytes > largest || release.signature.bytes > largest;
  for (const FileEntry& file : release.files) {
    too_large = too_large || file.bytes > largest;
  }
  if (!too_large) {
    return {};
  }
  return fail(
      "The game folder's drive uses FAT32, which cannot hold files of 4 GiB or more, and this "
      "release has such a file. Choose a game folder on an NTFS or exFAT drive");
}

}  // namespace brimhold
