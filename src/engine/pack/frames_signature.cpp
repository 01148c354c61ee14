/*
 * Works out from a full package's index where each frame lies in the package file, encodes that
 * together with the file entries as a signature, and writes such bytes to disk.
 */
#include "engine/pack/frames_signature.hpp"

#include <fmt/format.h>

#include "engine/pack/pending_file.hpp"
#include "platform/path_text.hpp"

namespace brimhold::engine {

FullPackageFrames full_package_frames(const PackageIndex& index) {
  FullPackageFrames frames;
  frames.files.reserve(index.entries.size());
  for (const PackageEntry& entry : index.entries) {
    // One list is added per entry, in the index's order and empty for a file without frames, so
    // that lists and entries pair up by position.
    auto& file = frames.files.emplace_back();
    // Entry offsets count from the end of the header. With data_offset 1000 and frames of 300 and
    // 200 bytes, the frames start 1000 and 1300 bytes after it.
    std::uint64_t offset = PACKAGE_HEADER_BYTES + entry.data_offset;
    for (const Frame& frame : index.frames_of(entry)) {
      file.push_back({offset, frame.data_bytes, frame.output_bytes, frame.data_sha256});
      offset += frame.data_bytes;
    }
  }
  return frames;
}

std::string encode_full_package_signature(const PackageIndex& index) {
  std::vector<SignatureEntry> entries;
  entries.reserve(index.entries.size());
  for (const PackageEntry& entry : index.entries) {
    entries.push_back({entry.path, entry.executable, entry.size, entry.sha256});
  }
  const FullPackageFrames frames = full_package_frames(index);
  return encode_signature(entries, &frames);
}

Status write_signature_bytes(const std::string& bytes, const std::filesystem::path& out) {
  PendingFile file(out);
  if (auto opened = file.open(); !opened) {
    return opened;
  }
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto put = file.append(data); !put) {
    return fail(std::move(put.error()).context(fmt::format("Write {}", platform::path_text(out))));
  }
  // Reached only when all bytes were written; an earlier return leaves `out` unreplaced.
  return file.commit();
}

}  // namespace brimhold::engine
