#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/delta/frame_decoder.hpp"
#include "engine/format/package_reader.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Files of one frame up to this size (the frame size the writer cuts at) are decoded and checked
// ahead on worker threads, small ones in runs of up to DECODE_AHEAD_RUN_BYTES, while the calling
// thread creates and writes the files before them; at most DECODED_AHEAD_BYTES of them are in
// hand at once. A game of many files of a few MiB is then decoded and hashed on every worker
// instead of one file after the other. A frame group (format 4) is decoded ahead whole, as one
// run.
inline constexpr std::uint64_t DECODE_AHEAD_FILE_BYTES = 16 << 20;
inline constexpr std::uint64_t DECODE_AHEAD_RUN_BYTES = 1 << 20;
inline constexpr std::uint64_t DECODED_AHEAD_BYTES = 32ULL << 20;
inline constexpr unsigned DECODE_AHEAD_WORKERS = 2;

// Consecutive entries handled as one job: a run of small files decoded ahead, the entries from
// the first member of a frame group to its last (the members decoded together, the entries
// between them made in place), or one entry made in place.
struct EntryRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint64_t bytes = 0;
  bool ahead = false;
  std::uint32_t group = NO_GROUP;
};

// The bytes of a run's files, decoded ahead and found to match the signature file, one after
// the other (a group's: its frame's output); empty for an entry made in place.
struct DecodedAhead {
  std::unique_ptr<std::uint8_t[]> bytes;
};

// Cuts the package's entries into runs. When resuming nothing is decoded ahead: the files an
// earlier run finished are checked instead, and a group is decoded only if one of its files has
// to be made again.
std::vector<EntryRun> entry_runs(const PackageIndex& index, bool resuming);

// Decodes a run's files and checks each against its digest. Touches nothing but the package, the
// old tree (read only, for a group's old files) and `decoder`, so it may run on any thread.
Result<DecodedAhead> decode_ahead(FrameDecoder& decoder, const OpenPackage& package,
                                  const platform::Folder& old, const EntryRun& run);

// Decodes frame group `group` whole: the old files of its Delta members are read into its
// window, the frame decoded against it, and each member's bytes checked against its digest.
Result<DecodedAhead> decode_group(FrameDecoder& decoder, const OpenPackage& package,
                                  const platform::Folder& old, std::uint32_t group);

}  // namespace brimhold::engine
