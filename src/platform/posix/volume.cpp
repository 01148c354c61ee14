#include "platform/volume.hpp"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include "support/system_error.hpp"

namespace brimhold::platform {

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return fail(system_error());
  }
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

Result<std::optional<std::uint64_t>> largest_file_size(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) {
    return fail(system_error());
  }
  // vfat and msdos volumes (FAT12, FAT16, FAT32).
  if (info.f_type == MSDOS_SUPER_MAGIC) {
    return std::optional<std::uint64_t>(FAT_LARGEST_FILE);
  }
  return std::optional<std::uint64_t>();
}

Result<bool> is_read_only_volume(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return fail(system_error());
  }
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace brimhold::platform
