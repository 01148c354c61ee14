/*
 * Reads a whole file into memory under a byte limit. Links on the path are refused first; the kind
 * and size are then taken from the open file rather than from the path, so the checks and the read
 * concern the same file.
 */
#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "storage/file_contents.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {

Result<std::string> read_file_bounded(const std::filesystem::path& path, std::uint64_t limit) {
  if (auto refused = refuse_links_in_path(path); !refused) {
    return fail(std::move(refused.error()));
  }
  auto file = platform::open_for_reading(path);
  if (!file) {
    return fail(std::move(file.error()).context(fmt::format("Read {}", platform::path_text(path))));
  }
  auto attributes = file->attributes();
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if (attributes->kind != platform::FileKind::Regular) {
    return fail(fmt::format("Expected a regular file: {}", platform::path_text(path)));
  }
  if (attributes->size > limit) {
    return fail(fmt::format("File exceeds its allowed size: {}", platform::path_text(path)));
  }

  // Never more than limit + 1 bytes, whatever the file turns out to hold.
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  auto content = read_at_most(*file, attributes->size, most);
  if (!content) {
    return fail(std::move(content.error()));
  }
  // The file may have grown since its size was taken: with a limit of 128, 129 bytes arriving here
  // fail instead of passing as a complete file.
  if (content->size() > limit) {
    return fail("File exceeds its allowed size");
  }
  return content;
}

}  // namespace brimhold
