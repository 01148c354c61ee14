/*
 * Finds the identity of the file a path leads to, links followed, so two names of one file compare
 * alike. A path that leads nowhere gives an empty result.
 */
#include "platform/file_identity.hpp"

#include <errno.h>
#include <sys/stat.h>

#include "platform/posix/stat_identity.hpp"
#include "support/system_error.hpp"

namespace brimhold::platform {

Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::optional<FileIdentity>();
    }
    return fail(system_error());
  }
  return std::optional<FileIdentity>(identity_of(info));
}

}  // namespace brimhold::platform
