/*
 * Widens a requested byte range down to an aligned start, maps it, and exposes just the part asked
 * for. The base and mapped size describe the whole view for unmapping; the data pointer and length
 * describe the caller's bytes. Moves empty their source, so one object unmaps each view.
 */
#include "platform/file_mapping.hpp"

#include <utility>

// What both systems share: the aligned range, moves and destruction. Each system maps and
// unmaps its own way (map_view, unmap).
namespace brimhold::platform {

Result<FileMapping> FileMapping::map(const File& file, std::uint64_t offset, std::uint64_t length) {
  FileMapping mapping;
  // Returns with a null base, so the destructor has nothing to unmap.
  if (length == 0) {
    return mapping;
  }
  static const std::uint64_t alignment = view_alignment();
  // With an alignment of 4096, offset 5000 and length 100 give aligned 4096, lead 904 and total
  // 1004.
  const std::uint64_t aligned = offset - offset % alignment;
  const std::uint64_t lead = offset - aligned;
  const auto total = static_cast<std::size_t>(lead + length);
  auto base = map_view(file, aligned, total);
  if (!base) {
    return fail(std::move(base.error()));
  }
  mapping.base_ = *base;
  mapping.mapped_ = total;
  mapping.data_ = static_cast<const std::uint8_t*>(*base) + lead;
  mapping.length_ = static_cast<std::size_t>(length);
  return mapping;
}

FileMapping::~FileMapping() {
  reset();
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  // Without this check, self-assignment would unmap the view being kept.
  if (this != &other) {
    reset();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void FileMapping::reset() {
  if (base_ != nullptr) {
    unmap();
  }
  base_ = nullptr;
  mapped_ = 0;
  data_ = nullptr;
  length_ = 0;
}

}  // namespace brimhold::platform
