#include "platform/volume.hpp"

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

Result<bool> is_read_only_volume(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return fail(system_error());
  }
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace brimhold::platform
