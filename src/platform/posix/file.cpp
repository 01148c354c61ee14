#include "platform/file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "platform/directories.hpp"
#include "platform/posix/stat_kind.hpp"
#include "support/system_error.hpp"

namespace brimhold::platform {
namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the process's umask

// The open handle, or the negated error number.
int open_handle(const std::filesystem::path& path, int flags) {
  int handle = -1;
  do {
    handle = ::open(path.c_str(), flags | O_CLOEXEC, NEW_FILE_MODE);
  } while (handle < 0 && errno == EINTR);
  return handle >= 0 ? handle : -errno;
}

Result<File> open_with(const std::filesystem::path& path, int flags) {
  const int handle = open_handle(path, flags);
  if (handle < 0) {
    return fail(system_error(-handle));
  }
  return File(handle);
}

// Opened without waiting, so that a pipe in the file's place cannot stall the open; reads
// then wait as usual.
constexpr int READ_FLAGS = O_RDONLY | O_NOCTTY | O_NONBLOCK;

Result<File> make_reads_wait(File file) {
  const int flags = ::fcntl(file.native_handle(), F_GETFL);
  if (flags < 0 || ::fcntl(file.native_handle(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(system_error());
  }
  return file;
}

// The folder a name lives in: "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The rename of move_to_free_name, on whatever the file system offers.
Status rename_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  // File systems without that kind of rename (NFS, many FUSE ones) may still give the file a
  // second name, which fails as well when the name is taken; then the first name goes.
  if (errno != EINVAL && errno != ENOSYS) {
    return fail(system_error());
  }
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      return fail(system_error());
    }
    return {};
  }
  // Neither (FAT and exFAT through FUSE): a plain rename of a name just seen free.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail(system_error());
  }
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    return fail(system_error(EEXIST));
  }
  if (errno != ENOENT) {
    return fail(system_error());
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(system_error());
  }
  return {};
}

// Makes a move from `from` to `to` durable: flushes the folder of each.
Status sync_folders_of(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::filesystem::path target_folder = folder_of(to);
  if (auto synced = sync_directory(target_folder); !synced) {
    return synced;
  }
  const std::filesystem::path source_folder = folder_of(from);
  if (source_folder != target_folder) {
    return sync_directory(source_folder);
  }
  return {};
}

}  // namespace

File::~File() {
  if (handle_ >= 0) {
    ::close(handle_);
  }
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, NO_NATIVE_HANDLE)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) {
      ::close(handle_);
    }
    handle_ = std::exchange(other.handle_, NO_NATIVE_HANDLE);
  }
  return *this;
}

Result<FileAttributes> File::attributes() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) {
    return fail(system_error());
  }
  return attributes_of(info);
}

Result<std::size_t> File::read(std::span<std::uint8_t> buffer) {
  while (true) {
    ssize_t count = ::read(handle_, buffer.data(), buffer.size());
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      return fail(system_error());
    }
  }
}

Status File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(handle_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(system_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

Status File::write_all(std::string_view bytes) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status File::sync() {
  if (::fsync(handle_) != 0) {
    return fail(system_error());
  }
  return {};
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(handle_, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

Result<File> File::duplicate() const {
  int copy = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return fail(system_error());
  }
  return File(copy);
}

Status File::close() {
  const int handle = static_cast<int>(std::exchange(handle_, NO_NATIVE_HANDLE));
  // Linux releases the handle even when close reports an error, so it is never retried.
  if (handle >= 0 && ::close(handle) != 0 && errno != EINTR) {
    return fail(system_error());
  }
  return {};
}

Result<File> open_for_reading_refusing_writers(const std::filesystem::path& path) {
  // POSIX systems have no sharing modes: other writers are kept out by the folder's rights.
  return open_for_reading(path);
}

Result<File> open_for_reading(const std::filesystem::path& path) {
  auto file = open_with(path, READ_FLAGS);
  if (!file) {
    return file;
  }
  return make_reads_wait(std::move(*file));
}

Result<std::optional<File>> open_for_reading_if_present(const std::filesystem::path& path) {
  const int handle = open_handle(path, READ_FLAGS);
  // A missing folder on the way, or a file where a folder should be, means the same: there is
  // no such file.
  if (handle == -ENOENT || handle == -ENOTDIR) {
    return std::optional<File>();
  }
  if (handle < 0) {
    return fail(system_error(-handle));
  }
  auto file = make_reads_wait(File(handle));
  if (!file) {
    return fail(std::move(file.error()));
  }
  return std::optional<File>(std::move(*file));
}

Result<File> open_for_appending(const std::filesystem::path& path) {
  // Without waiting too, and then writes wait as usual.
  auto file = open_with(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK);
  if (!file) {
    return file;
  }
  return make_reads_wait(std::move(*file));
}

Result<File> create_for_writing(const std::filesystem::path& path) {
  // Opened without waiting and without following a link at the name: a pipe or device in the
  // file's place would stall the open or take the bytes, so anything but a regular file is
  // refused (a pipe without a reader already refuses a non-waiting open for writing).
  auto file = open_with(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  const auto not_regular = [&] { return Error("Expected a regular file: " + path.string()); };
  if (!file) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return fail(not_regular());
    }
    return file;
  }
  auto attributes = file->attributes();
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if (attributes->kind != FileKind::Regular) {
    return fail(not_regular());
  }
  return make_reads_wait(std::move(*file));
}

Result<File> create_new(const std::filesystem::path& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY);
}

Result<std::optional<File>> create_new_if_free(const std::filesystem::path& path) {
  const int handle = open_handle(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY);
  if (handle == -EEXIST) {
    return std::optional<File>();
  }
  if (handle < 0) {
    return fail(system_error(-handle));
  }
  return std::optional<File>(File(handle));
}

Result<File> open_or_create(const std::filesystem::path& path) {
  return open_with(path, O_RDWR | O_CREAT | O_NOCTTY);
}

Status move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(system_error());
  }
  return sync_folders_of(from, to);
}

Status move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto moved = rename_to_free_name(from, to); !moved) {
    return moved;
  }
  return sync_folders_of(from, to);
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return fail(system_error());
  }
  return {};
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) {
    return fail(system_error());
  }
  return std::filesystem::path(resolved.get());
}

}  // namespace brimhold::platform
