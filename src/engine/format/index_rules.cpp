/*
 * Holds the checks that the readers of the full and the compact index share. A reader calls
 * check_entry or check_group_member while it goes through the entries, adds up sizes with
 * add_within, and calls check_index_totals once after the last entry. The functions keep no state:
 * running totals belong to the caller, and the first broken rule is returned as an error that, for
 * a single entry, names the file.
 */
#include "engine/format/index_rules.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/format/package_limits.hpp"
#include "engine/format/tree_rules.hpp"
#include "release/game_file_path.hpp"

namespace brimhold::engine {
namespace {

Status check_frames(const PackageEntry& entry, std::span<const Frame> frames) {
  std::uint64_t produced = 0;
  for (const Frame& frame : frames) {
    if (frame.output_bytes == 0 || frame.output_bytes > MAX_FRAME_OUTPUT_BYTES ||
        frame.data_bytes == 0 || frame.data_bytes > MAX_FILE_BYTES) {
      return fail(fmt::format("A frame of {} has an invalid size", entry.path));
    }
    if (entry.method == EntryMethod::Delta) {
      // The first comparison keeps the subtraction in the second from wrapping. With an old file
      // of 100 bytes and a window of 30, the offset may be at most 70.
      if (frame.dictionary_bytes > entry.source_size ||
          frame.dictionary_offset > entry.source_size - frame.dictionary_bytes) {
        return fail(fmt::format("A frame of {} refers outside its old file", entry.path));
      }
      if (frame.dictionary_bytes > MAX_DICTIONARY_BYTES) {
        return fail(fmt::format("A frame of {} refers to too much of its old file", entry.path));
      }
    }
    // Stops as soon as the frames produce too much; the comparison after the loop catches too
    // little. An empty file passes only without frames, since a frame of zero output is refused
    // above.
    if (!add_within(produced, frame.output_bytes, entry.size)) {
      return fail(fmt::format("The frames of {} do not add up to its size", entry.path));
    }
  }
  if (produced != entry.size) {
    return fail(fmt::format("The frames of {} do not add up to its size", entry.path));
  }
  return {};
}

Status check_source_path(const PackageEntry& entry) {
  if (auto valid = validate_game_file_path(entry.source_path); !valid) {
    return fail(std::move(valid.error())
                    .context(fmt::format("Invalid old file path {:?} for {}", entry.source_path,
                                         entry.path)));
  }
  return {};
}

}  // namespace

bool add_within(std::uint64_t& total, std::uint64_t value, std::uint64_t limit) {
  // Compares without forming the sum, which could wrap. With limit 100 and total 70, a value of 30
  // passes and 31 fails; a value above the limit is refused first, so `limit - value` cannot wrap
  // either.
  if (value > limit || total > limit - value) {
    return false;
  }
  total += value;
  return true;
}

Status check_entry(const PackageEntry& entry, std::span<const Frame> frames) {
  if (entry.size > MAX_FILE_BYTES) {
    return fail(fmt::format("File is too large: {}", entry.path));
  }
  if (entry.method != EntryMethod::Compressed) {
    if (auto valid = check_source_path(entry); !valid) {
      return valid;
    }
  }
  // Callers must have ruled out other method values: one that matches no case would reach the
  // final return and count as valid.
  switch (entry.method) {
    case EntryMethod::Copy:
      if (entry.source_size != entry.size || !frames.empty()) {
        return fail(fmt::format("Copied file {} does not match its source", entry.path));
      }
      return {};
    case EntryMethod::Delta:
      if (entry.size == 0) {
        return fail(fmt::format("Delta of an empty file: {}", entry.path));
      }
      // From here a Delta obeys the same frame rules as a Compressed file; check_frames adds the
      // window rules itself.
      [[fallthrough]];
    case EntryMethod::Compressed:
      return check_frames(entry, frames);
  }
  return {};
}

Status check_group_member(const PackageEntry& entry) {
  // A Compressed member has no old file, so its source path stays empty and is not checked.
  if (entry.method == EntryMethod::Delta) {
    if (auto valid = check_source_path(entry); !valid) {
      return valid;
    }
  }
  if (entry.size == 0 || entry.size > MAX_GROUP_MEMBER_BYTES ||
      (entry.method == EntryMethod::Delta && entry.source_size > MAX_GROUP_MEMBER_BYTES)) {
    return fail(
        fmt::format("{} cannot share a frame: it or its old file is too large", entry.path));
  }
  return {};
}

Status check_index_totals(const PackageIndex& index, std::uint32_t frame_count,
                          std::uint64_t data_used, std::uint64_t data_bytes, std::uint64_t unread) {
  // Both readers refuse a frame beyond the declared count while reading, so a difference here
  // means that the entries used fewer.
  if (index.frames.size() != frame_count) {
    return fail("Package frame count does not match its entries");
  }
  // add_within already kept data_used from passing data_bytes, so only unused data is left to
  // detect.
  if (data_used != data_bytes) {
    return fail("Package data is longer than its index says");
  }
  if (unread != 0) {
    return fail("Package index has trailing bytes");
  }
  // Collisions between paths show only across the whole list, which is why this check waits for
  // the last entry.
  std::vector<std::string> paths;
  paths.reserve(index.entries.size());
  for (const auto& entry : index.entries) {
    paths.push_back(entry.path);
  }
  return check_tree_paths(paths);
}

}  // namespace brimhold::engine
