/*
 * Finds frames of an older package that can go into a new one unchanged. One function reads that
 * package and maps its entries by path; the other looks up a file there and returns its entry only
 * when content, level and frame cuts all agree. Neither reports an error: an empty or null result
 * means nothing is taken over.
 */
#include "engine/build/earlier_package.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/path_text.hpp"

namespace brimhold::engine {

std::optional<EarlierPackage> open_earlier_package(const PackageOptions& options) {
  if (options.earlier_package.empty()) {
    return std::nullopt;
  }
  auto opened = open_package(options.earlier_package);
  if (!opened || opened->header.format_version < 2) {
    if (options.log) {
      options.log(fmt::format("Not taking frames from {}: {}",
                              platform::path_text(options.earlier_package),
                              opened ? "its format has no frame digests" : opened.error().text()));
    }
    return std::nullopt;
  }
  // Moved into place before the map is filled, since the map's keys and pointers refer into this
  // index.
  EarlierPackage earlier{options.earlier_package, std::move(*opened), {}};
  for (const auto& entry : earlier.package.index.entries) {
    earlier.by_path.emplace(entry.path, &entry);
  }
  return earlier;
}

const PackageEntry* earlier_frames_of(const EarlierPackage* earlier, const TreeFile& file,
                                      int level, const PackageOptions& options) {
  if (earlier == nullptr || file.size == 0) {
    return nullptr;
  }
  auto found = earlier->by_path.find(file.path);
  if (found == earlier->by_path.end()) {
    return nullptr;
  }
  const PackageEntry& entry = *found->second;
  if (entry.method != EntryMethod::Compressed || entry.compression_level != level ||
      entry.size != file.size || entry.sha256 != file.sha256) {
    return nullptr;
  }
  // With 100-byte frames, a 250-byte file must have been cut into 100, 100 and 50.
  std::uint64_t start = 0;
  for (const Frame& frame : earlier->package.index.frames_of(entry)) {
    if (frame.output_bytes != std::min(options.frame_bytes, file.size - start)) {
      return nullptr;
    }
    start += frame.output_bytes;
  }
  return &entry;
}

}  // namespace brimhold::engine
