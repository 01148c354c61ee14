/*
 * Lays out a package index as frames and entries arrive in package order. A running total of frame
 * data bytes gives each entry its offset in the data region, so entries must be added in the order
 * their frames' data is written. Grouped entries share one frame and are told apart by offsets
 * into its output.
 */
#include "engine/pack/index_builder.hpp"

namespace brimhold::engine {

void IndexBuilder::add(PackageEntry entry, std::span<const Frame> frames) {
  entry.first_frame = static_cast<std::uint32_t>(index_.frames.size());
  entry.frame_count = static_cast<std::uint32_t>(frames.size());
  // Taken before the loop moves the total: after frames of 100 and 50 bytes, the next entry starts
  // at 150.
  entry.data_offset = data_end_;
  entry.group = NO_GROUP;
  for (const Frame& frame : frames) {
    data_end_ += frame.data_bytes;
  }
  index_.frames.insert(index_.frames.end(), frames.begin(), frames.end());
  index_.entries.push_back(std::move(entry));
}

void IndexBuilder::add_group(const Frame& frame, std::vector<PackageEntry> entries,
                             const std::vector<bool>& is_member) {
  FrameGroup group;
  group.frame = static_cast<std::uint32_t>(index_.frames.size());
  group.first_entry = static_cast<std::uint32_t>(index_.entries.size());
  const auto number = static_cast<std::uint32_t>(index_.groups.size());
  const std::uint64_t data_offset = data_end_;
  data_end_ += frame.data_bytes;
  index_.frames.push_back(frame);
  std::uint64_t output = 0;
  std::uint64_t window = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!is_member[i]) {
      // The group's frame is already counted, so this entry's offset and first frame lie just past
      // it.
      add(std::move(entries[i]), {});
      continue;
    }
    PackageEntry& entry = entries[i];
    entry.first_frame = group.frame;
    entry.frame_count = 0;
    entry.data_offset = data_offset;
    entry.group = number;
    // Members of 10 and 20 bytes get offsets 0 and 10.
    entry.group_offset = output;
    entry.window_offset = window;
    output += entry.size;
    if (entry.method == EntryMethod::Delta) {
      window += entry.source_size;
      group.deltas = true;
    }
    group.last_entry = static_cast<std::uint32_t>(index_.entries.size());
    ++group.members;
    index_.entries.push_back(std::move(entry));
  }
  index_.groups.push_back(group);
}

}  // namespace brimhold::engine
