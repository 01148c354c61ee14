/*
 * Takes an open file's kind, size, links, identity and times from a single fstat, and sets its
 * permissions. File times and both clocks go through the same conversion to nanoseconds since the
 * Unix epoch, so they can be compared directly.
 */
#include "platform/file_status.hpp"

#include <sys/stat.h>
#include <time.h>

#include "platform/posix/stat_identity.hpp"
#include "platform/posix/stat_kind.hpp"
#include "support/system_error.hpp"

namespace brimhold::platform {
namespace {

// For example, 2 s and 5 ns give 2'000'000'005.
std::uint64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(time.tv_nsec);
}

}  // namespace

Result<FileStatus> file_status(const File& file) {
  struct stat info {};
  if (::fstat(file.native_handle(), &info) != 0) {
    return fail(system_error());
  }
  const FileAttributes attributes = attributes_of(info);
  return FileStatus{.kind = attributes.kind,
                    .size = attributes.size,
                    .links = static_cast<std::uint32_t>(info.st_nlink),
                    .executable = S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0,
                    .identity = identity_of(info),
                    .modified_ns = nanoseconds(info.st_mtim),
                    .changed_ns = nanoseconds(info.st_ctim)};
}

// fchmod replaces all the permission bits and ignores the umask, so the mode becomes exactly 0755
// or 0644.
Status set_executable(const File& file, bool executable) {
  if (::fchmod(file.native_handle(), executable ? 0755 : 0644) != 0) {
    return fail(system_error());
  }
  return {};
}

std::uint64_t file_clock_now_ns() {
  // The kernel stamps file changes with the coarse clock; a finer reading could be later than a
  // change made just after it.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds(now);
}

// The fine clock can be ahead of file_clock_now_ns read at the same moment.
std::uint64_t precise_clock_now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// Only the owner's execute bit counts: modes 0700 and 0755 both match `executable`.
bool has_permissions_of(const FileStatus& status, bool executable) {
  return status.executable == executable;
}

}  // namespace brimhold::platform
