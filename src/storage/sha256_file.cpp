/*
 * Computes a file's SHA-256 chunk by chunk so that a stop request can interrupt it. Both
 * sha256_file overloads end in sha256_file_until, which refuses links, opens the file and accepts
 * only a regular one. With a memo, a digest it already knows replaces the read; otherwise the
 * content is hashed through the same open file.
 */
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
namespace {

Result<std::string> hash_open_file(platform::File& file, std::span<std::uint8_t> buffer,
                                   const StopCheck& stop) {
  Sha256 hasher;
  while (true) {
    // Asked before each read, even the one that finds the end, so a stop raised during the last
    // chunk gives paused() rather than a digest.
    if (stop()) {
      return paused();
    }
    auto count = file.read(buffer);
    if (!count) {
      return fail(std::move(count.error()));
    }
    // Zero bytes means the end of the file, so the buffer must not be empty.
    if (*count == 0) {
      break;
    }
    hasher.update(buffer.first(*count));
  }
  return hasher.finish_hex();
}

// The memo's digest of a file it knows unchanged, or the file's digest read now and remembered.
Result<std::string> hash_through_memo(platform::File& file, std::span<std::uint8_t> buffer,
                                      const StopCheck& stop, DigestMemo& memo) {
  // The clock is read before the file's status, so that a change made after the status was
  // taken carries a later change time than the one remembered.
  const std::uint64_t began_ns = platform::file_clock_now_ns();
  auto before = platform::file_status(file);
  if (!before) {
    return fail(std::move(before.error()));
  }
  // A hit returns without reading the content or asking `stop`.
  if (auto known = memo.find(*before)) {
    return std::move(*known);
  }
  auto digest = hash_open_file(file, buffer, stop);
  // A paused or failed hash leaves here, so only a digest of a read that reached the end is
  // remembered.
  if (!digest) {
    return digest;
  }
  // Taken again after the last read, so that the memo receives the file's status from both sides
  // of the hashing.
  auto after = platform::file_status(file);
  if (!after) {
    return fail(std::move(after.error()));
  }
  memo.remember(*before, *after, began_ns, *digest);
  return digest;
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path, const ProgressSink* sink) {
  std::vector<std::uint8_t> buffer(HASH_BUFFER_BYTES);
  return sha256_file(path, sink, buffer);
}

Result<std::string> sha256_file(const std::filesystem::path& path, const ProgressSink* sink,
                                std::span<std::uint8_t> buffer) {
  // Without a sink there is no pause to ask for, and the hash runs to its end or an error.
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
  return memo != nullptr ? hash_through_memo(*file, buffer, stop, *memo)
                         : hash_open_file(*file, buffer, stop);
}

}  // namespace brimhold
