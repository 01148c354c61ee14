#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/format/package_format.hpp"
#include "engine/pack/earlier_package.hpp"
#include "engine/pack/frame_maker.hpp"
#include "engine/pack/frames_signature.hpp"
#include "engine/pack/index_builder.hpp"
#include "engine/pack/package_plan.hpp"
#include "engine/pack/pending_file.hpp"
#include "platform/processors.hpp"
#include "support/parallel_jobs.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

// Frames are made on at most this many threads, whatever the number of cores: each holds a frame
// of input and one of output.
constexpr unsigned MAX_PACKING_WORKERS = 24;

std::string_view method_name(EntryMethod method) {
  switch (method) {
    case EntryMethod::Copy:
      return "copy";
    case EntryMethod::Compressed:
      return "compress";
    case EntryMethod::Delta:
      return "delta";
  }
  return "?";
}

// Writes a package: the frames made by a FrameMaker, in the package's order, then the index of
// the entries and the header that names it. When every frame would be the earlier package's, the
// package is that package.
class PackageBuilder {
 public:
  PackageBuilder(const std::filesystem::path& out, const PackageOptions& options,
                 std::vector<Plan> plans, const platform::Folder& new_root,
                 const platform::Folder* old_root, const Digest& signature_sha256)
      : out_(out),
        options_(options),
        plans_(std::move(plans)),
        new_root_(new_root),
        old_root_(old_root),
        index_(signature_sha256) {}

  Status build(const EarlierPackage* earlier) {
    if (options_.frame_bytes == 0 || options_.frame_bytes > MAX_FRAME_OUTPUT_BYTES ||
        options_.delta_window_bytes == 0 || options_.delta_window_bytes > MAX_DICTIONARY_BYTES) {
      return fail("Invalid frame or window size");
    }
    if (options_.format_version < OLDEST_PACKAGE_FORMAT_VERSION ||
        options_.format_version > PACKAGE_FORMAT_VERSION) {
      return fail(fmt::format("Unknown package format version {}", options_.format_version));
    }
    earlier_ = earlier;
    unsigned workers = platform::worker_count(options_.threads);
    if (options_.patch_effort == PatchEffort::Max) {
      workers = std::min(workers, MAX_EFFORT_WORKERS);
    }
    if (auto whole = take_over_whole(workers); !whole) {
      return fail(std::move(whole.error()));
    } else if (*whole) {
      return out_.commit();
    }
    list_jobs();
    if (auto opened = out_.open(); !opened) {
      return opened;
    }
    const std::array<std::uint8_t, PACKAGE_HEADER_BYTES> placeholder{};
    if (auto put = out_.append(placeholder); !put) {
      return put;
    }
    workers = std::min(workers, MAX_PACKING_WORKERS);
    std::optional<FrameMaker> maker(std::in_place, options_, plans_, new_root_, old_root_, earlier_,
                                    workers);
    // Frames not yet written hold their compressed bytes (and, for a file hashed here, its
    // bytes): as many as one frame per worker and one being written, however the files are cut.
    // With each worker's buffer, that bounds the memory whatever the game's size.
    auto made = run_ordered<MadeFrame>(
        jobs_.size(), workers, (workers + 1) * options_.frame_bytes,
        [&](std::size_t job) { return jobs_[job].bytes; },
        [&](unsigned worker, std::size_t job) { return maker->make(worker, jobs_[job]); },
        [&](std::size_t job, MadeFrame&& frame) { return store_frame(*maker, jobs_[job], frame); });
    if (!made) {
      return made;
    }
    if (auto rest = add_entries_before(plans_.size()); !rest) {
      return rest;
    }
    return finish(maker);
  }

 private:
  // When every file is in the earlier package with the frames this writer would make, the
  // package is that package byte for byte: once the earlier file is found intact, it becomes
  // another name of the earlier file and nothing is written. Returns whether it did.
  Result<bool> take_over_whole(unsigned workers) {
    if (earlier_ == nullptr || earlier_->package.header.format_version != options_.format_version) {
      return false;
    }
    const PackageIndex& old_index = earlier_->package.index;
    IndexBuilder taken_index(index_.index().signature_sha256);
    for (const Plan& plan : plans_) {
      if (plan.method != EntryMethod::Compressed ||
          (plan.earlier == nullptr && plan.target->size != 0)) {
        return false;
      }
      auto taken =
          plan.earlier != nullptr ? old_index.frames_of(*plan.earlier) : std::span<const Frame>();
      taken_index.add(entry_for(plan), taken);
    }
    const auto signature = frames_signature(taken_index);
    auto index = encode_package_index(taken_index.index(), options_.format_version);
    if (!index) {
      return fail(std::move(index.error()));
    }
    const PackageHeader& header = earlier_->package.header;
    if (index->size() != header.index_bytes || sha256(*index) != header.index_sha256) {
      return false;
    }
    auto intact = earlier_package_is_intact(*earlier_, options_.earlier_package_sha256, workers);
    if (!intact) {
      return fail(std::move(intact.error()));
    }
    if (!*intact) {
      return false;
    }
    if (auto written = write_signature(signature); !written) {
      return fail(std::move(written.error()));
    }
    if (!out_.link_from(earlier_->path)) {
      return false;
    }
    if (options_.log) {
      for (const Plan& plan : plans_) {
        options_.log(fmt::format("reuse {}", plan.target->path));
      }
    }
    return true;
  }

  // One job per frame. In a patch of format 4, consecutive small changed and added files (the
  // copies and empty files between them have no data) share a frame, up to the group bounds, the
  // frame size and the window size: one frame over their bytes one after the other, against
  // their old files one after the other, costs less than a frame each (the index records one
  // frame, zstd frames one header, and what the files share is found across them).
  void list_jobs() {
    const bool grouping = is_compact_format(options_.format_version) && old_root_ != nullptr;
    const std::uint64_t most_output = std::min(MAX_GROUP_BYTES, options_.frame_bytes);
    const std::uint64_t most_member = std::min(MAX_GROUP_MEMBER_BYTES, most_output);
    const std::uint64_t most_window = std::min(MAX_GROUP_BYTES, options_.delta_window_bytes);
    FrameJob group;
    std::uint64_t window = 0;
    const auto close_group = [&] {
      if (group.members.size() == 1) {
        jobs_.push_back({group.plan, 0, 0, group.bytes, {}});
      } else if (!group.members.empty()) {
        jobs_.push_back(std::move(group));
      }
      group = FrameJob{};
      window = 0;
    };
    for (std::size_t p = 0; p < plans_.size(); ++p) {
      const Plan& plan = plans_[p];
      const std::uint64_t size = plan.target->size;
      if (plan.method == EntryMethod::Copy || size == 0) {
        continue;
      }
      const std::uint64_t old_bytes = plan.method == EntryMethod::Delta ? plan.source->size : 0;
      if (grouping && size <= most_member && old_bytes <= most_member) {
        if (group.bytes + size > most_output || window + old_bytes > most_window) {
          close_group();
        }
        if (group.members.empty()) {
          group.plan = p;
        }
        group.members.push_back(p);
        group.bytes += size;
        window += old_bytes;
        continue;
      }
      close_group();
      std::uint32_t frame = 0;
      for (std::uint64_t start = 0; start < size; start += options_.frame_bytes) {
        jobs_.push_back({p, frame++, start, std::min(options_.frame_bytes, size - start), {}});
      }
    }
    close_group();
  }

  // A frame group's frame (its members checked against the tree by the worker), added to the
  // index with the entries between them.
  Status store_group(const FrameJob& job, MadeFrame& made) {
    if (auto before = add_entries_before(job.plan); !before) {
      return before;
    }
    std::vector<PackageEntry> entries;
    std::vector<bool> is_member;
    std::size_t next_member = 0;
    for (std::size_t p = job.plan; p <= job.members.back(); ++p) {
      const Plan& plan = plans_[p];
      const bool member = job.members[next_member] == p;
      if (member) {
        ++next_member;
      }
      if (options_.log) {
        options_.log(fmt::format("{} {}", method_name(plan.method), plan.target->path));
      }
      entries.push_back(entry_for(plan));
      is_member.push_back(member);
    }
    if (auto put = out_.append(made.data); !put) {
      return put;
    }
    data_bytes_ += made.data.size();
    index_.add_group(made.frame, std::move(entries), is_member);
    next_plan_ = job.members.back() + 1;
    return {};
  }

  // Runs on the calling thread, in the order of the package.
  Status store_frame(FrameMaker& maker, const FrameJob& job, MadeFrame& made) {
    if (!job.members.empty()) {
      return store_group(job, made);
    }
    const Plan& plan = plans_[job.plan];
    if (job.frame == 0) {
      if (auto before = add_entries_before(job.plan); !before) {
        return before;
      }
      hasher_ = Sha256();
      frames_.clear();
      taken_over_ = 0;
      checked_ = 0;
      hashed_ = 0;
    }
    if (made.taken_over) {
      ++taken_over_;
    } else if (made.checked) {
      ++checked_;
    } else {
      hasher_.update(made.input);
      ++hashed_;
    }
    if (auto put = out_.append(made.data); !put) {
      return put;
    }
    data_bytes_ += made.data.size();
    frames_.push_back(made.frame);
    if (job.start + job.bytes < plan.target->size) {
      return {};
    }
    if (auto checked = check_content(maker, job.plan); !checked) {
      return fail(std::move(checked.error()).context(fmt::format("Package {}", plan.target->path)));
    }
    add_entry(plan, frames_);
    next_plan_ = job.plan + 1;
    return {};
  }

  // The bytes compressed must be the bytes the tree lists: a file changed since it was read
  // would give a package that cannot apply. Frames taken over were not read again, and frames
  // the workers checked need nothing more; the others are hashed here in the file's order, and
  // a file with some of each is read once more.
  Status check_content(const FrameMaker& maker, std::size_t p) {
    const TreeFile& target = *plans_[p].target;
    if (hashed_ == 0) {
      return {};
    }
    Digest digest{};
    if (taken_over_ == 0 && checked_ == 0) {
      digest = hasher_.finish();
    } else {
      auto again = maker.digest_of_input(p);
      if (!again) {
        return fail(again.error());
      }
      digest = *again;
    }
    if (digest != target.sha256) {
      return fail("File changed while packaging");
    }
    return {};
  }

  // Adds the plans before `end` that have no frames (copies and empty files).
  Status add_entries_before(std::size_t end) {
    for (; next_plan_ < end; ++next_plan_) {
      add_entry(plans_[next_plan_], {});
    }
    return {};
  }

  void add_entry(const Plan& plan, std::span<const Frame> frames) {
    if (options_.log) {
      const bool reused = !frames.empty() && taken_over_ == frames.size();
      options_.log(
          fmt::format("{} {}", reused ? "reuse" : method_name(plan.method), plan.target->path));
    }
    index_.add(entry_for(plan), frames);
  }

  PackageEntry entry_for(const Plan& plan) const {
    const TreeFile& target = *plan.target;
    PackageEntry entry;
    entry.path = target.path;
    entry.executable = target.executable;
    entry.method = plan.method;
    entry.compression_level =
        plan.method == EntryMethod::Compressed ? static_cast<std::uint8_t>(plan.level) : 0;
    entry.size = target.size;
    entry.sha256 = target.sha256;
    if (plan.source != nullptr) {
      entry.source_path = plan.source->path;
      entry.source_size = plan.source->size;
    }
    return entry;
  }

  // A full package that lists its frames in its signature file makes that file once the frames
  // are known, and names it in the index (the frames do not depend on it). Nothing when the
  // package names the tree's signature file.
  std::optional<std::string> frames_signature(IndexBuilder& index) const {
    if (options_.signature_out.empty()) {
      return std::nullopt;
    }
    std::string bytes = encode_full_package_signature(index.index());
    index.name_signature(
        sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    return bytes;
  }

  Status write_signature(const std::optional<std::string>& bytes) const {
    return bytes ? write_signature_bytes(*bytes, options_.signature_out) : Status{};
  }

  // Writes the index and the header, and the signature file, and gives the frame maker's buffers
  // back.
  Status finish(std::optional<FrameMaker>& maker) {
    if (index_.index().frames.size() > MAX_PACKAGE_FRAMES) {
      return fail("Package index is too large");
    }
    const auto signature = frames_signature(index_);
    auto index = encode_package_index(index_.index(), options_.format_version);
    if (!index) {
      return fail(std::move(index.error()));
    }
    if (index->size() > MAX_INDEX_BYTES) {
      return fail("Package index is too large");
    }
    if (auto put = out_.append(*index); !put) {
      return fail(put.error());
    }
    PackageHeader header{data_bytes_, index->size(), sha256(*index), options_.format_version};
    if (auto put = write_all_at(out_.file(), 0, encode_package_header(header)); !put) {
      return fail(put.error());
    }
    if (!options_.on_written) {
      maker.reset();
      if (auto written = write_signature(signature); !written) {
        return written;
      }
      return out_.commit();
    }
    // The signature file is written while the package is read back (its flush waits for the
    // package's bytes to reach the disk, as the package's own flush does), and the frame maker's
    // many buffers given back meanwhile.
    auto written = out_.commit_hashed([&] {
      maker.reset();
      return write_signature(signature);
    });
    if (!written) {
      return fail(std::move(written.error()));
    }
    options_.on_written(*written);
    return {};
  }

  PendingFile out_;
  const PackageOptions& options_;
  std::vector<Plan> plans_;
  const platform::Folder& new_root_;
  const platform::Folder* old_root_;
  const EarlierPackage* earlier_ = nullptr;
  std::vector<FrameJob> jobs_;
  // The entry being stored.
  Sha256 hasher_;
  std::vector<Frame> frames_;
  std::size_t taken_over_ = 0;
  std::size_t checked_ = 0;
  std::size_t hashed_ = 0;
  std::size_t next_plan_ = 0;  // the first plan not yet in the index
  IndexBuilder index_;
  std::uint64_t data_bytes_ = 0;
};

}  // namespace

Status build_package(std::vector<Plan> plans, const GameTree& new_tree, const GameTree* old_tree,
                     const std::filesystem::path& out, const PackageOptions& options) {
  if (!options.signature_out.empty() &&
      (old_tree != nullptr || !is_compact_format(options.format_version))) {
    return fail("Only a full package of format 4 lists its frames in its signature file");
  }
  auto new_root = open_directory(new_tree.root);
  if (!new_root) {
    return fail(new_root.error());
  }
  std::optional<platform::Folder> old_root;
  if (old_tree != nullptr) {
    auto opened = open_directory(old_tree->root);
    if (!opened) {
      return fail(opened.error());
    }
    old_root = std::move(*opened);
  }
  auto earlier = open_earlier_package(options);
  for (auto& plan : plans) {
    if (plan.method == EntryMethod::Compressed) {
      plan.earlier =
          earlier_frames_of(earlier ? &*earlier : nullptr, *plan.target, plan.level, options);
    }
  }
  const Digest signature_sha256 =
      options.signature_sha256 ? *options.signature_sha256 : tree_signature(new_tree).sha256;
  PackageBuilder builder(out, options, std::move(plans), *new_root, old_root ? &*old_root : nullptr,
                         signature_sha256);
  return builder.build(earlier ? &*earlier : nullptr);
}

}  // namespace brimhold::engine
