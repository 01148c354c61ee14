#include "platform/file_clone.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "support/system_error.hpp"

namespace brimhold::platform {

Result<bool> clone_file(const File& source, const File& target) {
  if (::ioctl(target.native_handle(), FICLONE, source.native_handle()) == 0) {
    return true;
  }
  switch (errno) {
    case EOPNOTSUPP:  // a file system without shared blocks (ext4, exFAT, tmpfs)
    case ENOTTY:
    case EINVAL:  // one that shares blocks but not for these two files
    case EXDEV:   // another volume
    case ENOSYS:
    case EPERM:
      return false;
    default:
      return fail(system_error());
  }
}

}  // namespace brimhold::platform
