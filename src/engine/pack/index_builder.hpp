#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/package_format.hpp"

namespace brimhold::engine {

// A package index under construction, entry by entry in package order: each entry's frames
// follow the frames before them in the data region.
class IndexBuilder {
 public:
  explicit IndexBuilder(const Digest& signature_sha256) {
    index_.signature_sha256 = signature_sha256;
  }

  // Appends an entry made of `frames` (none for a copy or an empty file).
  void add(PackageEntry entry, std::span<const Frame> frames);

  // Appends a frame group's frame, then its members and the entries between them, which have no
  // data of their own: `entries` runs from the first member to the last, and `is_member` tells
  // the members. A member's bytes follow the previous member's in the frame's output, and a Delta
  // member's old file follows the previous Delta member's in its window.
  void add_group(const Frame& frame, std::vector<PackageEntry> entries,
                 const std::vector<bool>& is_member);

  // Names the signature file the package applies with, once it is known.
  void name_signature(const Digest& signature_sha256) {
    index_.signature_sha256 = signature_sha256;
  }

  const PackageIndex& index() const { return index_; }

 private:
  PackageIndex index_;
  std::uint64_t data_end_ = 0;
};

}  // namespace brimhold::engine
