/*
 * Reads and writes at a given offset with pread and pwrite, which leave the handle's own position
 * unmoved. Only an interrupted call is repeated.
 */
#include "platform/file_at.hpp"

#include <unistd.h>

#include <cerrno>

#include "support/system_error.hpp"

namespace brimhold::platform {

Result<std::size_t> read_at(const File& file, std::uint64_t offset,
                            std::span<std::uint8_t> buffer) {
  while (true) {
    const ssize_t got =
        ::pread(file.native_handle(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) {
      // May be less than the buffer holds; for a non-empty buffer, 0 means the end of the file.
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return fail(system_error());
    }
  }
}

Result<std::size_t> write_at(const File& file, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) {
  while (true) {
    const ssize_t put =
        ::pwrite(file.native_handle(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put >= 0) {
      // May be less than was given, since a short write is not continued here.
      return static_cast<std::size_t>(put);
    }
    if (errno != EINTR) {
      return fail(system_error());
    }
  }
}

}  // namespace brimhold::platform
