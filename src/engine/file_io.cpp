/*
 * Turns raw POSIX descriptor calls into transfers that either finish or report an error. The exact
 * read and the full writes loop over short transfers and retry a call that a signal interrupted,
 * and the range hash is built on the exact read. The positioned functions leave the descriptor's
 * own position alone, while `read_some` and `write_all` move it. Descriptors stay owned by the
 * caller.
 */
#include "engine/file_io.hpp"

#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "support/sha256.hpp"
#include "support/system_error.hpp"

namespace brimhold::engine {

Status read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer,
                     std::string_view short_message) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // One call may return less than was asked for: if 60 of 100 bytes arrive, the next round asks
    // for 40 at `offset` + 60.
    ssize_t got =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(system_error());
    }
    // The loop never asks for zero bytes, so 0 can only mean end of file; without this test the
    // loop would spin there forever.
    if (got == 0) {
      return fail(std::string(short_message));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer) {
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return fail(system_error());
    }
  }
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(system_error());
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  return write_all(fd,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(system_error());
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

Result<Digest> sha256_range(int fd, std::uint64_t offset, std::uint64_t length) {
  constexpr std::uint64_t CHUNK_BYTES = 1 << 20;
  // A range shorter than a chunk gets a buffer of just its own length, and an empty range skips
  // the loop and yields the digest of no bytes.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(CHUNK_BYTES, length)));
  Sha256 hasher;
  while (length > 0) {
    auto chunk = std::span(buffer.data(), static_cast<std::size_t>(std::min(CHUNK_BYTES, length)));
    if (auto read = read_exact_at(fd, offset, chunk, "Unexpected end of file"); !read) {
      return fail(read.error());
    }
    hasher.update(chunk);
    offset += chunk.size();
    length -= chunk.size();
  }
  return hasher.finish();
}

Result<struct stat> stat_fd(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return fail(system_error());
  }
  return status;
}

Result<bool> syncfs_is_durable(int fd) {
  constexpr decltype(statfs::f_type) FUSE_MAGIC = 0x65735546;
  struct statfs volume {};
  if (::fstatfs(fd, &volume) != 0) {
    return fail(system_error());
  }
  // FUSE file systems share one type number whatever program serves them, so this single
  // comparison covers them all.
  return volume.f_type != FUSE_MAGIC;
}

}  // namespace brimhold::engine
