#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "support/system_error.hpp"

namespace brimhold::platform {

// An advisory lock on the folder's own open file: flock locks belong to the open file.
Result<std::optional<FolderLock>> lock_folder_now(const std::filesystem::path& folder) {
  int handle = -1;
  do {
    handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) {
    return fail(system_error());
  }
  File opened(handle);
  int locked = 0;
  do {
    locked = ::flock(handle, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) {
      return std::optional<FolderLock>();
    }
    return fail(system_error());
  }
  return std::optional<FolderLock>(FolderLock(std::move(opened)));
}

}  // namespace brimhold::platform
