/*
 * Works on the entries of a folder through an open descriptor that the Folder owns and closes.
 * Names are resolved against that descriptor, not against a path, so the calls keep reaching the
 * same folder even if it is renamed or moved meanwhile. Opens go through open_at, which retries
 * interrupted calls, and they refuse a symbolic link at the name. Expected outcomes, such as a
 * name that is taken or missing, come back as false or an empty optional in several methods, while
 * other errors become failures. Changes to names become durable only after flush or flush_volume.
 */
#include "platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/posix/fuse_volume.hpp"
#include "platform/posix/stat_identity.hpp"
#include "platform/posix/stat_kind.hpp"
#include "support/system_error.hpp"

namespace brimhold::platform {
namespace {

// O_NOFOLLOW guards just the last part of a path; links in earlier parts are still followed.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Opening never waits for a peer: a FIFO or device in a file's place cannot stall it.
constexpr int FILE_FLAGS = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The process's umask can narrow both modes further.
constexpr mode_t NEW_FILE_MODE = 0644;
constexpr mode_t NEW_FOLDER_MODE = 0755;

// The open descriptor, or the negated error number.
int open_at(int folder, const std::string& name, int flags) {
  int fd = -1;
  do {
    fd = ::openat(folder, name.c_str(), flags, NEW_FILE_MODE);
  } while (fd < 0 && errno == EINTR);
  // One int carries both outcomes: a missing name gives -ENOENT, and callers pass -fd to
  // system_error to get the positive number back.
  return fd >= 0 ? fd : -errno;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Folder::~Folder() {
  if (handle_ >= 0) {
    ::close(handle_);
  }
}

bool Folder::is_open() const {
  return handle_ >= 0;
}

Result<Folder> Folder::open(const std::filesystem::path& path) {
  const int fd = open_at(AT_FDCWD, path.string(), FOLDER_FLAGS);
  if (fd < 0) {
    return fail(system_error(-fd));
  }
  return Folder(fd);
}

// mkdir comes first and EEXIST is accepted, so two processes may call this at once and both get
// the folder. If the existing name is a file or a link, the final open refuses it.
Result<Folder> Folder::open_or_create(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), NEW_FOLDER_MODE) == 0) {
    // The new name reaches the disk at once, or a crash could lose the folder together with
    // everything made durable inside it.
    const std::filesystem::path parent =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    auto above = open(parent);
    if (!above) {
      return fail(std::move(above.error()));
    }
    if (auto flushed = above->flush(); !flushed) {
      return fail(std::move(flushed.error()));
    }
  } else if (errno != EEXIST) {
    return fail(system_error());
  }
  return open(path);
}

// The copy has its own descriptor, so either Folder can be closed without affecting the other.
Result<Folder> Folder::duplicate() const {
  const int fd = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return fail(system_error());
  }
  return Folder(fd);
}

Result<Folder> Folder::open_folder(std::string_view name) const {
  const int fd = open_at(handle_, std::string(name), FOLDER_FLAGS);
  if (fd < 0) {
    return fail(system_error(-fd));
  }
  return Folder(fd);
}

// True when the folder was made now, false when the name was already taken, by an entry of
// whatever kind. The new name is not flushed here.
Result<bool> Folder::make_folder(std::string_view name) const {
  if (::mkdirat(handle_, std::string(name).c_str(), NEW_FOLDER_MODE) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    return false;
  }
  return fail(system_error());
}

Result<File> Folder::open_file(std::string_view name, FileAccess access) const {
  const int fd = open_at(handle_, std::string(name),
                         FILE_FLAGS | (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY));
  if (fd < 0) {
    return fail(system_error(-fd));
  }
  return File(fd);
}

Result<std::optional<File>> Folder::create_file(std::string_view name) const {
  // O_EXCL makes the check and the creation one step, so of several callers racing for a name just
  // one gets the file. A dangling link also counts as taken.
  const int fd = open_at(handle_, std::string(name), FILE_FLAGS | O_WRONLY | O_CREAT | O_EXCL);
  if (fd == -EEXIST) {
    return std::optional<File>();
  }
  if (fd < 0) {
    return fail(system_error(-fd));
  }
  return std::optional<File>(File(fd));
}

Result<File> Folder::open_or_create_file(std::string_view name) const {
  // Without O_EXCL or O_TRUNC, an existing file opens with its content intact.
  const int fd = open_at(handle_, std::string(name), FILE_FLAGS | O_RDWR | O_CREAT);
  if (fd < 0) {
    return fail(system_error(-fd));
  }
  return File(fd);
}

Result<bool> Folder::remove_file(std::string_view name) const {
  if (::unlinkat(handle_, std::string(name).c_str(), 0) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  return fail(system_error());
}

Result<bool> Folder::remove_folder(std::string_view name) const {
  const std::string text(name);
  struct stat info {};
  // A symbolic link is removed as a link and its target stays, because AT_REMOVEDIR would refuse
  // it as not a folder. If this look fails, the removal below reports the reason.
  if (::fstatat(handle_, text.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return remove_file(name);
  }
  if (::unlinkat(handle_, text.c_str(), AT_REMOVEDIR) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  return fail(system_error());
}

// An existing file at `to` is replaced in one step, so other processes see either the old file or
// the new one.
Status Folder::rename(std::string_view from, std::string_view to) const {
  if (::renameat(handle_, std::string(from).c_str(), handle_, std::string(to).c_str()) != 0) {
    return fail(system_error());
  }
  return {};
}

Result<bool> Folder::link_file(std::string_view name, const Folder& target,
                               std::string_view link_name) const {
  // Without AT_SYMLINK_FOLLOW a symbolic link is linked as itself, never followed.
  if (::linkat(handle_, std::string(name).c_str(), target.handle_, std::string(link_name).c_str(),
               0) == 0) {
    return true;
  }
  switch (errno) {
    case EXDEV:       // another volume
    case EPERM:       // a file system without hard links (FAT, exFAT)
    case EOPNOTSUPP:  // the same as ENOTSUP here
    case EMLINK:      // the file has as many names as it may
    case ENOSYS:
      return false;
    // A taken `link_name` (EEXIST) or a missing source (ENOENT) lands here: false is kept for
    // links that cannot be made between these places or for this file.
    default:
      return fail(system_error());
  }
}

Result<std::optional<FileKind>> Folder::kind_of(std::string_view name) const {
  struct stat info {};
  if (::fstatat(handle_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return std::optional<FileKind>();
    }
    return fail(system_error());
  }
  return std::optional<FileKind>(attributes_of(info).kind);
}

Result<std::vector<FolderEntry>> Folder::entries() const {
  // Opened afresh instead of duplicated, since a duplicate shares its read position with handle_
  // and a second listing would start where the first one ended.
  const int copy = ::openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) {
    return fail(system_error());
  }
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(copy));
  if (!stream) {
    // On failure fdopendir has not taken over the descriptor, so it is closed here, and errno is
    // saved first because close may change it. On success closedir closes it.
    const int saved = errno;
    ::close(copy);
    return fail(system_error(saved));
  }
  std::vector<FolderEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(system_error());
      }
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat info {};
    if (::fstatat(handle_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;  // gone since it was listed
      }
      return fail(system_error());
    }
    const FileAttributes attributes = attributes_of(info);
    // On a folder the same bit means the right to search it, so it counts as executable only for a
    // regular file.
    entries.push_back({std::string(name), attributes.kind, attributes.size,
                       attributes.kind == FileKind::Regular && (info.st_mode & S_IXUSR) != 0});
  }
}

Status Folder::flush() const {
  if (::fsync(handle_) != 0) {
    return fail(system_error());
  }
  return {};
}

// Nothing is flushed here: the answer rests on the kind of volume alone, and is false for a FUSE
// one.
Result<bool> Folder::volume_flush_is_durable() const {
  struct statfs volume {};
  if (::fstatfs(handle_, &volume) != 0) {
    return fail(system_error());
  }
  return !is_fuse_volume(volume);
}

// syncfs flushes the whole file system that holds this folder, including files changed by others.
Status Folder::flush_volume() const {
  if (::syncfs(handle_) != 0) {
    return fail(system_error());
  }
  return {};
}

Result<FileIdentity> Folder::identity() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) {
    return fail(system_error());
  }
  return identity_of(info);
}

// Climbs through ".." and compares identities, not path text. From /a/b/c with `outer` at /a, it
// compares c, b and then a, and answers true; with `outer` at /x it climbs to the root and answers
// false.
Result<bool> Folder::is_same_or_inside(const Folder& outer) const {
  auto target = outer.identity();
  if (!target) {
    return fail(std::move(target.error()));
  }
  // The climb replaces `current` at each step, so it works on a copy and leaves this folder's own
  // handle in place.
  auto current = duplicate();
  if (!current) {
    return fail(std::move(current.error()));
  }
  for (int depth = 0; depth < 4096; ++depth) {
    auto here = current->identity();
    if (!here) {
      return fail(std::move(here.error()));
    }
    if (*here == *target) {
      return true;
    }
    const int up = ::openat(current->handle_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) {
      return fail(system_error());
    }
    Folder parent(up);
    auto above = parent.identity();
    if (!above) {
      return fail(std::move(above.error()));
    }
    // The root's ".." is the root itself, so equal identities mean there is nothing further up.
    if (*above == *here) {
      return false;  // reached the root
    }
    *current = std::move(parent);
  }
  return false;
}

}  // namespace brimhold::platform
