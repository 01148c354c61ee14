/*
 * Looks up a path's attributes by lstat or stat and converts the result through attributes_of. The
 * two functions differ over a link in the last place, and over whether an absent file is an empty
 * answer or an error.
 */
#include "platform/attributes.hpp"

#include <errno.h>
#include <sys/stat.h>

#include "platform/posix/stat_kind.hpp"
#include "support/system_error.hpp"

namespace brimhold::platform {

Result<std::optional<FileAttributes>> attributes_without_following(
    const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOTDIR means a file stands where the path needs a folder, so nothing can exist there.
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::optional<FileAttributes>();
    }
    return fail(system_error());
  }
  return std::optional<FileAttributes>(attributes_of(info));
}

Result<FileAttributes> attributes_following(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(system_error());
  }
  return attributes_of(info);
}

}  // namespace brimhold::platform
