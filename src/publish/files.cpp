/*
 * Reads a bounded prefix of a file and writes whole files, either over an existing name or under a
 * name that must still be free. The two replacing functions share one path through a sibling file
 * and differ only in the durability they ask for. The two creating functions differ only in the
 * platform call that makes the file.
 */
#include "publish/files.hpp"

#include "platform/file.hpp"
#include "platform/private_file.hpp"
#include "storage/file_contents.hpp"

namespace brimhold::publish {
namespace {

// Syncs before closing, while the handle is still there to sync; the result of the close is
// returned too, so a failure there also counts as a failed write.
Status write_and_sync(platform::File& file, std::string_view bytes) {
  if (auto written = file.write_all(bytes); !written) {
    return written;
  }
  if (auto synced = file.sync(); !synced) {
    return synced;
  }
  return file.close();
}

// Fills the file just made at `path` with `bytes`, and removes it again when that fails.
Status fill_new_file(Result<platform::File> file, const std::filesystem::path& path,
                     std::string_view bytes) {
  // Returns before the removal below, so a file that already held this name is left untouched.
  if (!file) {
    return fail(std::move(file.error()));
  }
  if (auto written = write_and_sync(*file, bytes); !written) {
    (void)platform::remove_file(path);
    return written;
  }
  return {};
}

// Writes `bytes` beside `path` under a ".writing" name and moves them over it, removing that
// name again when anything fails.
Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    Durability durability) {
  // Appends to the whole name, so "a.json" becomes "a.json.writing" in the same folder.
  std::filesystem::path writing = path;
  writing += ".writing";
  Status written = replace_through(writing, path, bytes, durability);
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
  auto attributes = file->attributes();
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  // Kind and size are asked of the open file, not of the path, so they describe the file that is
  // read.
  if (attributes->kind != platform::FileKind::Regular) {
    return fail("Not a regular file");
  }
  return read_at_most(*file, attributes->size, max_bytes);
}

Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes, Durability::Flushed);
}

Status write_checked_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes, Durability::Unflushed);
}

Status create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return fill_new_file(platform::create_private_file(path), path, bytes);
}

Status create_public_file(const std::filesystem::path& path, std::string_view bytes) {
  return fill_new_file(platform::create_new(path), path, bytes);
}

}  // namespace brimhold::publish
