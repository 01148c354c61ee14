#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// A file written under a temporary sibling name and moved into place only when complete; the
// temporary file goes away on every failure path.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  Status open();
  const platform::File& file() const { return file_; }

  // Appends bytes, and starts writing them to the disk every few MiB, so that the flush at the
  // end has little left to wait for.
  Status append(std::span<const std::uint8_t> bytes);

  // Makes the file another name of `source` instead of writing it (same bytes, no copy).
  // Fails when the file system cannot link the two.
  Status link_from(const std::filesystem::path& source);

  // Flushes what was written (a linked file's bytes are those of its source, already on the
  // disk) and moves the file into place.
  Status commit();

 private:
  static constexpr std::uint64_t WRITEBACK_BYTES = 32ULL << 20;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  platform::File file_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // bytes handed to the disk's writeback so far
  bool linked_ = false;
  bool committed_ = false;
};

}  // namespace brimhold::engine
