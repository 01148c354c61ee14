/*
 * Plans which package entries are handled together and decodes such a run into one memory buffer,
 * without writing any output file. entry_runs cuts the index into consecutive runs; decode_ahead
 * then takes a run and either decodes its small files back to back or passes a frame group on to
 * decode_group. Both paths return bytes only after each file's SHA-256 has matched its entry, so
 * one bad file fails the whole run. The functions share no state of their own, but a decoder is
 * passed in and used throughout a call.
 */
#include "engine/apply/decode_ahead.hpp"

#include <fmt/format.h>

#include "engine/apply/old_files.hpp"
#include "engine/files/file_io.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {

std::vector<EntryRun> entry_runs(const PackageIndex& index, bool resuming) {
  std::vector<EntryRun> runs;
  for (std::uint32_t i = 0; i < index.entries.size(); ++i) {
    const PackageEntry& entry = index.entries[i];
    if (entry.group != NO_GROUP) {
      const FrameGroup& group = index.groups[entry.group];
      // The run spans first to last member, including entries between them that are not in the
      // group, while its byte count covers the frame's output alone. With members 4 and 7 the run
      // is first 4, count 4, and the loop goes on at entry 8.
      runs.push_back({i, group.last_entry - i + 1, index.frames[group.frame].output_bytes,
                      !resuming, entry.group});
      i = group.last_entry;
      continue;
    }
    const bool ahead = !resuming && entry.method == EntryMethod::Compressed &&
                       entry.frame_count == 1 && entry.size <= DECODE_AHEAD_FILE_BYTES;
    // A group's run can be marked ahead too, so the group test keeps a following small file out of
    // it; decode_group would not decode that file. The limit applies only to joining: files of
    // 600, 300 and 200 KiB give one run of 900 KiB and a new one of 200, while a 5 MiB file simply
    // gets a run to itself.
    if (ahead && !runs.empty() && runs.back().ahead && runs.back().group == NO_GROUP &&
        runs.back().bytes + entry.size <= DECODE_AHEAD_RUN_BYTES) {
      ++runs.back().count;
      runs.back().bytes += entry.size;
    } else {
      runs.push_back({i, 1, entry.size, ahead});
    }
  }
  return runs;
}

// A run without a group must be one marked ahead: only the first frame of each entry is decoded,
// which is the whole file only when it has a single frame.
Result<DecodedAhead> decode_ahead(FrameDecoder& decoder, const OpenPackage& package,
                                  const platform::Folder& old, const EntryRun& run) {
  if (run.group != NO_GROUP) {
    return decode_group(decoder, package, old, run.group);
  }
  // The buffer starts uninitialised. The run's byte count is the sum of its entries' sizes, so the
  // targets below fill it exactly.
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
    // The hash is finished only if decoding succeeded, which keeps the decoder's own error from
    // being replaced by a mismatch.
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

Result<DecodedAhead> decode_group(FrameDecoder& decoder, const OpenPackage& package,
                                  const platform::Folder& old, std::uint32_t number) {
  const PackageIndex& index = package.index;
  const FrameGroup& group = index.groups[number];
  const Frame& frame = index.frames[group.frame];
  const PackageEntry& first = index.entries[group.first_entry];
  // The window: the Delta members' whole old files, one after the other.
  std::vector<std::uint8_t> window(static_cast<std::size_t>(frame.dictionary_bytes));
  for (std::uint32_t i = group.first_entry; i <= group.last_entry; ++i) {
    const PackageEntry& entry = index.entries[i];
    // Entries lying between the members may belong elsewhere, and members that are not Delta have
    // no old file to put in the window.
    if (entry.group != number || entry.method != EntryMethod::Delta) {
      continue;
    }
    auto source = open_old_file(old, entry);
    // Each old file lands at its own window offset, because the frame refers to old bytes by their
    // position there. A file too short for the expected size is reported as not being the source.
    Status read = source ? read_exact_at(*source, 0,
                                         std::span(window.data() + entry.window_offset,
                                                   static_cast<std::size_t>(entry.source_size)),
                                         not_the_source(entry).message())
                         : Status(fail(std::move(source.error())));
    if (!read) {
      return fail(std::move(read.error()).context(fmt::format("Apply {}", entry.path)));
    }
  }
  DecodedAhead decoded{
      std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(frame.output_bytes))};
  const auto output = std::span(decoded.bytes.get(), static_cast<std::size_t>(frame.output_bytes));
  if (auto made = decoder.decode(package.file, OpenPackage::data_start() + first.data_offset,
                                 frame.data_bytes, output, window, nullptr, &frame.data_sha256,
                                 frame_layout(package.header.format_version, group.deltas));
      !made) {
    // The frame's bytes matched their digest before decoding: with old files in its window, a
    // frame that does not decode was made from other old files.
    Error error = std::move(made.error())
                      .context(fmt::format("Apply {} and the {} files that share its frame",
                                           first.path, group.members - 1));
    // Old files are blamed only when the group has deltas; without them the window plays no part,
    // and the decoding error is passed on as it is.
    return fail(group.deltas && package.header.format_version >= 2 ? not_the_base(std::move(error))
                                                                   : error);
  }
  for (std::uint32_t i = group.first_entry; i <= group.last_entry; ++i) {
    const PackageEntry& entry = index.entries[i];
    // Members are found in the output by their group offset and not by adding up sizes, so
    // skipping a foreign entry does not shift the ones after it.
    if (entry.group == number &&
        sha256(output.subspan(static_cast<std::size_t>(entry.group_offset),
                              static_cast<std::size_t>(entry.size))) != entry.sha256) {
      return fail(Error(result_differs(entry)).context(fmt::format("Apply {}", entry.path)));
    }
  }
  return decoded;
}

}  // namespace brimhold::engine
