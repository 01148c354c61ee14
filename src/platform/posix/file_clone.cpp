#include "platform/file_clone.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "support/system_error.hpp"

namespace brimhold::platform {
namespace {

// Whether a failed clone only says that these files, or these ranges, cannot share blocks.
bool is_refusal(int error) {
  switch (error) {
    case EOPNOTSUPP:  // a file system without shared blocks (ext4, exFAT, tmpfs)
    case ENOTTY:
    case EINVAL:  // one that shares blocks but not for these two files or ranges
    case EXDEV:   // another volume
    case ENOSYS:
    case EPERM:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<bool> clone_file(const File& source, const File& target) {
  if (::ioctl(target.native_handle(), FICLONE, source.native_handle()) == 0) {
    return true;
  }
  if (is_refusal(errno)) {
    return false;
  }
  return fail(system_error());
}

Result<std::uint64_t> clone_block_bytes(const File& file) {
  struct statvfs volume {};
  if (::fstatvfs(static_cast<int>(file.native_handle()), &volume) != 0) {
    return fail(system_error());
  }
  // Linux clones in blocks of the file system's own size, which statvfs reports as f_bsize; a
  // volume that cannot clone at all says so at the first clone_range.
  return static_cast<std::uint64_t>(volume.f_bsize);
}

Result<bool> clone_range(const File& source, std::uint64_t source_offset, const File& target,
                         std::uint64_t target_offset, std::uint64_t bytes) {
  if (bytes == 0) {
    return true;
  }
  file_clone_range range{};
  range.src_fd = static_cast<std::int64_t>(source.native_handle());
  range.src_offset = source_offset;
  range.src_length = bytes;
  range.dest_offset = target_offset;
  if (::ioctl(target.native_handle(), FICLONERANGE, &range) == 0) {
    return true;
  }
  if (is_refusal(errno)) {
    return false;
  }
  return fail(system_error());
}

}  // namespace brimhold::platform
