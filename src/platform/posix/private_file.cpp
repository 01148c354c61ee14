#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_error.hpp"

namespace brimhold::platform {

Result<File> create_private_file(const std::filesystem::path& path) {
  int handle = -1;
  do {
    handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) {
    return fail(system_error());
  }
  File file(handle);
  // The process's umask may only have narrowed the mode; make it exactly owner read and write.
  if (::fchmod(handle, 0600) != 0) {
    Error error = system_error();
    (void)file.close();
    ::unlink(path.c_str());
    return fail(std::move(error));
  }
  return file;
}

Status make_owned_folder(const std::filesystem::path& path) {
  // The folder's permissions are the user's own choice here (the umask).
  if (::mkdir(path.c_str(), 0777) != 0) {
    return fail(system_error());
  }
  return {};
}

}  // namespace brimhold::platform
