#include <fmt/format.h>

#include <vector>

#include "platform/file.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "storage/digest_memo.hpp"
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
                                      std::span<std::uint8_t> buffer, const StopCheck& stop,
                                      DigestMemo* memo) {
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
  // With a memo: the clock is read before the file's status, so that a change made after the
  // status was taken carries a later change time than the one remembered.
  const std::uint64_t began_ns = memo != nullptr ? platform::file_clock_now_ns() : 0;
  std::optional<platform::FileStatus> before;
  if (memo != nullptr) {
    if (stop()) {
      return paused();
    }
    auto status = platform::file_status(*file);
    if (!status) {
      return fail(std::move(status.error()));
    }
    if (auto known = memo->find(*status)) {
      return std::move(*known);
    }
    before = *status;
  }

  Sha256 hasher;
  while (true) {
    if (stop()) {
      return paused();
    }
    auto count = file->read(buffer);
    if (!count) {
      return fail(std::move(count.error()));
    }
    if (*count == 0) {
      break;
    }
    hasher.update(buffer.first(*count));
  }
  std::string digest = hasher.finish_hex();
  if (before) {
    auto after = platform::file_status(*file);
    if (!after) {
      return fail(std::move(after.error()));
    }
    memo->remember(*before, *after, began_ns, digest);
  }
  return digest;
}

}  // namespace brimhold
