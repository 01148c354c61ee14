/*
 * Reads files up to a byte limit and writes them in two ways. Replacing finishes the bytes under a
 * sibling name and then moves them over the target; creating writes the target itself and removes
 * it again if that fails. The two replacing functions differ only in whether they flush, so the
 * unflushed one suits only contents whose reader can detect damage.
 */
#include "publish/files.hpp"

#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "platform/private_file.hpp"

namespace brimhold::publish {
namespace {

// Closing can fail as well, so its result is returned and not dropped.
Status write_and_sync(platform::File& file, std::string_view bytes) {
  if (auto written = file.write_all(bytes); !written) {
    return written;
  }
  if (auto synced = file.sync(); !synced) {
    return synced;
  }
  return file.close();
}

// Moves `from` over `to` without flushing anything.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) {
    return fail(error.message());
  }
  return {};
}

// Writes `bytes` beside `path` under a ".writing" name and moves them over it; with `flush`,
// the bytes and the move reach the disk before it returns.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, bool flush) {
  std::filesystem::path writing = path;
  // Extends the file name instead of adding a path element: "feed" becomes "feed.writing" in the
  // same folder.
  writing += ".writing";
  auto file = platform::create_for_writing(writing);
  if (!file) {
    return fail(std::move(file.error()));
  }
  // The first failure skips the remaining steps and is what the caller gets; the result of the
  // clean-up is ignored.
  Status written = file->write_all(bytes);
  if (written && flush) {
    written = file->sync();
  }
  if (written) {
    written = file->close();
  }
  if (written) {
    written = flush ? platform::move_replacing(writing, path) : rename_file(writing, path);
  }
  if (!written) {
    (void)platform::remove_file(writing);
  }
  return written;
}

}  // namespace

Result<std::string> read_file_prefix(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = platform::open_for_reading(path);
  if (!file) {
    return fail(std::move(file.error()));
  }
  // Asked of the open file and not of the path, so the answer concerns the very file read below.
  auto attributes = file->attributes();
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if (attributes->kind != platform::FileKind::Regular) {
    return fail("Not a regular file");
  }
  std::string bytes;
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (bytes.size() < max_bytes) {
    auto read = file->read(buffer);
    if (!read) {
      return fail(std::move(read.error()));
    }
    if (*read == 0) {
      break;
    }
    // Cuts the last piece to the limit: with a limit of 65,537 bytes and a full first read of
    // 65,536, the second read adds one byte.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(*read, max_bytes - bytes.size()));
    bytes.append(reinterpret_cast<const char*>(buffer.data()), wanted);
  }
  return bytes;
}

Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes, true);
}

Status write_checked_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes, false);
}

Status create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = platform::create_private_file(path);
  // Returns before any removal, so a file that this call did not create is left alone.
  if (!file) {
    return fail(std::move(file.error()));
  }
  if (auto written = write_and_sync(*file, bytes); !written) {
    (void)platform::remove_file(path);
    return written;
  }
  return {};
}

// Works as create_private_file does, apart from the platform call that creates the file.
Status create_public_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = platform::create_new(path);
  if (!file) {
    return fail(std::move(file.error()));
  }
  if (auto written = write_and_sync(*file, bytes); !written) {
    (void)platform::remove_file(path);
    return written;
  }
  return {};
}

}  // namespace brimhold::publish
