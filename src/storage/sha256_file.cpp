/*
 * Hashes a file chunk by chunk through a buffer, asking a stop condition between reads. Both
 * `sha256_file` forms end in `sha256_file_until`: the first allocates a buffer, the second turns
 * the sink's pause flag into that condition. The file's kind is checked after opening and before
 * the first read.
 */
#include <fmt/format.h>

#include <vector>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "storage/managed_files.hpp"
#include "storage/stoppable_hash.hpp"
#include "support/sha256.hpp"

namespace brimhold {

Result<std::string> sha256_file(const std::filesystem::path& path, const ProgressSink* sink) {
  std::vector<std::uint8_t> buffer(HASH_BUFFER_BYTES);
  return sha256_file(path, sink, buffer);
}

Result<std::string> sha256_file(const std::filesystem::path& path, const ProgressSink* sink,
                                std::span<std::uint8_t> buffer) {
  if (sink == nullptr) {
    return sha256_file_until(path, buffer, [] { return false; });
  }
  return sha256_file_until(path, buffer, [sink] { return sink->paused(); });
}

Result<std::string> sha256_file_until(const std::filesystem::path& path,
                                      std::span<std::uint8_t> buffer, const StopCheck& stop) {
  if (auto refused = refuse_links_in_path(path); !refused) {
    return fail(std::move(refused.error()));
  }
  auto file = platform::open_for_reading(path);
  if (!file) {
    return fail(std::move(file.error()).context(fmt::format("Open {}", platform::path_text(path))));
  }
  auto attributes = file->attributes();
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if (attributes->kind != platform::FileKind::Regular) {
    return fail(fmt::format("Expected a regular file: {}", platform::path_text(path)));
  }

  Sha256 hasher;
  while (true) {
    // Also asked before the read that finds the end, so a pause after the last chunk gives the
    // pause error, not a digest.
    if (stop()) {
      return paused();
    }
    auto count = file->read(buffer);
    if (!count) {
      return fail(std::move(count.error()));
    }
    // Zero bytes mean the end of the file, so `buffer` must not be empty.
    if (*count == 0) {
      break;
    }
    hasher.update(buffer.first(*count));
  }
  return hasher.finish_hex();
}

}  // namespace brimhold
