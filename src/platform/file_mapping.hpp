#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// A read-only mapping of a byte range of an open file, unmapped by its owner: reads go straight
// to the file's pages, nothing is copied.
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
  static Result<FileMapping> map(const File& file, std::uint64_t offset, std::uint64_t length);

  std::span<const std::uint8_t> bytes() const { return {data_, length_}; }

 private:
  // Unmaps the view and leaves the mapping empty.
  void reset();
  // Each system's own calls: the alignment of a view's start, mapping `bytes` bytes of the file
  // from `offset` (a multiple of it), and giving the view at base_ back.
  static std::uint64_t view_alignment();
  static Result<void*> map_view(const File& file, std::uint64_t offset, std::size_t bytes);
  void unmap() noexcept;

  void* base_ = nullptr;
  std::size_t mapped_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace brimhold::platform
