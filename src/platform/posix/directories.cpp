/*
 * Lists, creates, removes and flushes folders given by path, turning failed system calls into a
 * failed Result or Status. A DirectoryReader owns the stream that open gives it, hands out one
 * name per call to next, and closes the stream when it is destroyed or assigned over.
 * make_directories_durably builds on make_directories and sync_directory: it creates the missing
 * folders first and then flushes the folders that gained a name.
 */
#include "platform/directories.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "platform/file.hpp"
#include "support/system_error.hpp"

namespace brimhold::platform {

Result<DirectoryReader> DirectoryReader::open(const std::filesystem::path& folder) {
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) {
    return fail(system_error());
  }
  return DirectoryReader(stream);
}

DirectoryReader::~DirectoryReader() {
  if (stream_ != nullptr) {
    ::closedir(static_cast<DIR*>(stream_));
  }
}

// Leaves `other` with a null stream, so its destructor closes nothing and the stream is closed
// once.
DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
  if (this != &other) {
    if (stream_ != nullptr) {
      ::closedir(static_cast<DIR*>(stream_));
    }
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

Result<std::optional<std::string>> DirectoryReader::next() {
  while (true) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // only an errno cleared before the call tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(static_cast<DIR*>(stream_));
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(system_error());
      }
      return std::optional<std::string>();
    }
    if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0) {
      return std::optional<std::string>(entry->d_name);
    }
  }
}

Status remove_empty_directory(const std::filesystem::path& folder) {
  if (::rmdir(folder.c_str()) != 0) {
    return fail(system_error());
  }
  return {};
}

Status make_directory(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) != 0) {
    return fail(system_error());
  }
  return {};
}

Status make_directories(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return fail(system_error(error.value()));
  }
  return {};
}

Status make_directories_durably(const std::filesystem::path& folder) {
  std::filesystem::path target = std::filesystem::absolute(folder).lexically_normal();
  if (!target.has_filename()) {
    target = target.parent_path();  // a trailing separator
  }
  // The nearest folder that exists: it and every folder created below it gain a name.
  std::filesystem::path existing = target;
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing and ends the
  // climb.
  while (existing.has_relative_path() &&
         !std::filesystem::exists(std::filesystem::symlink_status(existing, error))) {
    existing = existing.parent_path();
  }
  if (existing == target) {
    return {};
  }
  if (auto made = make_directories(target); !made) {
    return made;
  }
  // With only /a present and /a/b/c wanted, `existing` is /a: the loop flushes /a/b, which gained
  // c, then /a, which gained b, and stops.
  for (std::filesystem::path above = target.parent_path();; above = above.parent_path()) {
    if (auto synced = sync_directory(above); !synced) {
      return synced;
    }
    if (above == existing || !above.has_relative_path()) {
      return {};
    }
  }
}

Status remove_tree(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) {
    return fail(system_error(error.value()));
  }
  return {};
}

Status sync_directory(const std::filesystem::path& folder) {
  int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) {
    return fail(system_error());
  }
  // From here `owner` closes the descriptor on return, whether or not the flush succeeds.
  File owner(handle);
  return owner.sync();
}

}  // namespace brimhold::platform
