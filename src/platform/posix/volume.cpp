#include "platform/volume.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

#include "support/system_error.hpp"

namespace brimhold::platform {
namespace {

// The file system type that /proc/self/mountinfo gives the mount holding `path` ("ext4",
// "fuse.fusefat"); empty when it cannot be read.
std::string mount_type(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return {};
  }
  // Each line: ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE OPTIONS
  const std::string device =
      std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    const std::size_t device_start = line.find(' ', line.find(' ') + 1) + 1;
    const std::size_t separator = line.find(" - ");
    if (device_start == 0 || separator == std::string::npos ||
        line.compare(device_start, device.size() + 1, device + " ") != 0) {
      continue;
    }
    const std::size_t type_start = separator + 3;
    return line.substr(type_start, line.find(' ', type_start) - type_start);
  }
  return {};
}

}  // namespace

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return fail(system_error());
  }
  // Blocks reserved for root are left out; 1000 blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

Result<std::optional<std::uint64_t>> largest_file_size(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) {
    return fail(system_error());
  }
  // vfat and msdos volumes (FAT12, FAT16, FAT32), mounted by the kernel or through FUSE.
  if (info.f_type == MSDOS_SUPER_MAGIC ||
      (info.f_type == FUSE_SUPER_MAGIC && mount_type(path) == "fuse.fusefat")) {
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
