#include "platform/permissions.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "support/system_error.hpp"

namespace brimhold::platform {

Result<bool> may_execute(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(system_error());
  }
  // The system's own judgement, for this process's effective user and groups, access control
  // lists included.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) {
    return true;
  }
  if (errno != EACCES) {
    return fail(system_error());
  }
  // A volume mounted without execution refuses every file on it; that is no fault of the
  // file's permissions.
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0) {
    return fail(system_error());
  }
  return (volume.f_flag & ST_NOEXEC) != 0;
}

}  // namespace brimhold::platform
