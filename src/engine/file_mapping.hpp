#pragma once

#include <cstdint>
#include <span>

#include "support/error.hpp"

namespace brimhold::engine {

// A shared mapping of a byte range of an open file, unmapped by its owner. Reads of a read-only
// mapping and writes to a writable one go straight to the file's pages; nothing is copied.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps `length` bytes at `offset` (any offset; the mapping is aligned internally). The range
  // must lie inside the file. An empty range maps nothing.
  static Result<FileMapping> map(int fd, std::uint64_t offset, std::uint64_t length, bool writable);

  std::span<std::uint8_t> bytes() const { return {data_, length_}; }

  // Hands the pages this process has touched back to the kernel. The data stays in the file and
  // its cache (written pages are kept dirty there); the next access simply faults them in again.
  // This keeps the resident size flat while gigabytes stream through a mapping.
  void release_pages() const;

 private:
  void reset();

  void* base_ = nullptr;
  std::size_t mapped_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace brimhold::engine
