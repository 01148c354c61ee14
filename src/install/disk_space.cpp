#include "install/disk_space.hpp"

#include <fmt/format.h>

namespace brimhold {

Result<std::uint64_t> disk_need(const Release& release, const Artifact& package) {
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(release.installed_bytes, std::uint64_t{2}, &need) ||
      __builtin_add_overflow(need, package.bytes, &need) ||
      __builtin_add_overflow(need, release.signature.bytes, &need) ||
      __builtin_add_overflow(need, DISK_MARGIN_BYTES, &need)) {
    return fail("Release disk requirements overflow");
  }
  return need;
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
