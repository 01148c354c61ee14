#include "engine/apply/decode_ahead.hpp"

#include <fmt/format.h>

#include "support/sha256.hpp"

namespace brimhold::engine {

std::vector<EntryRun> entry_runs(const PackageIndex& index, bool resuming) {
  std::vector<EntryRun> runs;
  for (std::uint32_t i = 0; i < index.entries.size(); ++i) {
    const PackageEntry& entry = index.entries[i];
    const bool ahead = !resuming && entry.method == EntryMethod::Compressed &&
                       entry.frame_count == 1 && entry.size <= DECODE_AHEAD_FILE_BYTES;
    if (ahead && !runs.empty() && runs.back().ahead &&
        runs.back().bytes + entry.size <= DECODE_AHEAD_RUN_BYTES) {
      ++runs.back().count;
      runs.back().bytes += entry.size;
    } else {
      runs.push_back({i, 1, entry.size, ahead});
    }
  }
  return runs;
}

Result<DecodedAhead> decode_ahead(FrameDecoder& decoder, const OpenPackage& package,
                                  const EntryRun& run) {
  DecodedAhead decoded{
      std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(run.bytes))};
  const bool frame_digests = package.header.format_version >= 2;
  std::size_t at = 0;
  for (std::uint32_t i = run.first; i < run.first + run.count; ++i) {
    const PackageEntry& entry = package.index.entries[i];
    const Frame& frame = package.index.frames_of(entry)[0];
    const auto target = std::span(decoded.bytes.get() + at, static_cast<std::size_t>(entry.size));
    Sha256 hasher;
    Status made = decoder.decode(package.file, OpenPackage::data_start() + entry.data_offset,
                                 frame.data_bytes, target, {}, &hasher,
                                 frame_digests ? &frame.data_sha256 : nullptr,
                                 frame_layout(package.header.format_version, false));
    if (made && hasher.finish() != entry.sha256) {
      made = fail("The result does not match the signature file");
    }
    if (!made) {
      return fail(std::move(made.error()).context(fmt::format("Apply {}", entry.path)));
    }
    at += target.size();
  }
  return decoded;
}

}  // namespace brimhold::engine
