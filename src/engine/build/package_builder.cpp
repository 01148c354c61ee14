/*
 * Turns a list of plans into a package file: a header, the compressed frames back to back, then
 * the index. If an earlier package would come out identical, it is linked instead. Otherwise
 * workers make the frames, by taking them from the earlier package or compressing them, and the
 * calling thread stores them in plan order, checks each file's content and grows the index. The
 * header goes in last, over a placeholder, because it holds sizes and a digest known only then.
 */
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "engine/build/earlier_package.hpp"
#include "engine/build/package_plan.hpp"
#include "engine/build/pending_file.hpp"
#include "engine/delta/delta_window.hpp"
#include "engine/delta/frame_encoder.hpp"
#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/format/byte_codec.hpp"
#include "engine/format/package_format.hpp"
#include "engine/parallel_jobs.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_status.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

// One frame to make: bytes [start, start + bytes) of a plan's file.
struct FrameJob {
  std::size_t plan = 0;
  std::uint32_t frame = 0;  // its number within the file
  std::uint64_t start = 0;
  std::uint64_t bytes = 0;
};

// A made frame, handed from a worker to the thread writing the package.
struct MadeFrame {
  Frame frame;
  std::vector<std::uint8_t> data;   // the compressed bytes
  std::vector<std::uint8_t> input;  // the file's bytes it holds; empty when taken over
  bool taken_over = false;
};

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

// What the frames of one file read, opened by the first worker that needs it.
struct FileSources {
  // Several workers may make frames of the same file, so the opening runs under this flag and its
  // outcome stays in `opened` for the workers that come after.
  std::once_flag once;
  Status opened;
  platform::File input;
  platform::File old_file;
  std::optional<DeltaWindowFinder> windows;
};

// Builds one package; jobs, index and counts pile up in the members, so an object serves for a
// single build. Workers share the plans, the jobs and the per-file sources, while the state of the
// entry being stored and the index belong to the calling thread and need no lock.
class PackageBuilder {
 public:
  PackageBuilder(const std::filesystem::path& out, const PackageOptions& options,
                 std::vector<Plan> plans, const platform::Folder& new_root,
                 const platform::Folder* old_root)
      : out_(out),
        options_(options),
        plans_(std::move(plans)),
        new_root_(new_root),
        old_root_(old_root),
        sources_(plans_.size()) {
    // Held by pointer because a once_flag can be neither copied nor moved; it also lets
    // store_frame free one file's sources early.
    for (auto& sources : sources_) {
      sources = std::make_unique<FileSources>();
    }
  }

  Status build(const EarlierPackage* earlier) {
    // A frame size of zero would keep list_jobs from ever advancing through a file.
    if (options_.frame_bytes == 0 || options_.frame_bytes > MAX_FRAME_OUTPUT_BYTES ||
        options_.delta_window_bytes == 0 || options_.delta_window_bytes > MAX_DICTIONARY_BYTES) {
      return fail("Invalid frame or window size");
    }
    if (options_.format_version < OLDEST_PACKAGE_FORMAT_VERSION ||
        options_.format_version > PACKAGE_FORMAT_VERSION) {
      return fail(fmt::format("Unknown package format version {}", options_.format_version));
    }
    earlier_ = earlier;
    const unsigned workers = worker_count(options_.threads);
    // Tried before the output is opened. An error ends the build, while false means the package
    // has to be written frame by frame.
    if (auto whole = take_over_whole(workers); !whole) {
      return fail(std::move(whole.error()));
    } else if (*whole) {
      return out_.commit();
    }
    list_jobs();
    if (auto opened = out_.open(); !opened) {
      return opened;
    }
    // Reserves the header's place so that frame data starts right behind it; finish writes the
    // real header over these bytes.
    const std::array<std::uint8_t, PACKAGE_HEADER_BYTES> placeholder{};
    if (auto put = out_.append(placeholder); !put) {
      return put;
    }
    // All encoders exist before any worker starts, so each worker can use its own element without
    // a lock.
    encoders_.reserve(workers);
    for (unsigned worker = 0; worker < workers; ++worker) {
      encoders_.emplace_back(options_.compression_level);
    }
    // Frames not yet written hold their file's bytes: as many as one frame per worker and one
    // being written, however the files are cut.
    auto made = run_ordered<MadeFrame>(
        jobs_.size(), workers, (workers + 1) * options_.frame_bytes,
        [&](std::size_t job) { return jobs_[job].bytes; },
        [&](unsigned worker, std::size_t job) { return make_frame(worker, jobs_[job]); },
        [&](std::size_t job, MadeFrame&& frame) { return store_frame(jobs_[job], frame); });
    if (!made) {
      return made;
    }
    // Plans behind the last one with frames are still missing from the index: with a compressed
    // file, a copy and an empty file, storing frames adds the first and this call adds the other
    // two.
    if (auto rest = add_entries_before(plans_.size()); !rest) {
      return rest;
    }
    return finish();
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
    ByteWriter entries;
    std::uint32_t frames = 0;
    for (const Plan& plan : plans_) {
      // A copy or delta rules out the shortcut, and so does a file without a match. An empty file
      // has no match either, but it has no frames to take, so it passes.
      if (plan.method != EntryMethod::Compressed ||
          (plan.earlier == nullptr && plan.target->size != 0)) {
        return false;
      }
      auto taken =
          plan.earlier != nullptr ? old_index.frames_of(*plan.earlier) : std::span<const Frame>();
      encode_package_entry(entries, entry_for(plan), taken, options_.format_version);
      frames += static_cast<std::uint32_t>(taken.size());
    }
    // Comparing whole indexes catches what the per-file matching can't: a changed order, a changed
    // executable flag, or files the earlier package has in addition. Three plans against a package
    // of four entries already differ in the entry count.
    ByteWriter index;
    encode_index_counts(index, static_cast<std::uint32_t>(plans_.size()), frames);
    index.bytes(entries.span());
    const PackageHeader& header = earlier_->package.header;
    if (index.size() != header.index_bytes || sha256(index.span()) != header.index_sha256) {
      return false;
    }
    // Left until last because it reads the whole earlier package. If that is damaged or can't be
    // linked, the ordinary build follows, where take_over judges each frame by itself.
    auto intact = earlier_is_intact(workers);
    if (!intact) {
      return fail(std::move(intact.error()));
    }
    if (!*intact || !out_.link_from(earlier_->path)) {
      return false;
    }
    if (options_.log) {
      for (const Plan& plan : plans_) {
        options_.log(fmt::format("reuse {}", plan.target->path));
      }
    }
    return true;
  }

  // Whether the earlier package still holds the bytes it was made with: its whole file against
  // the digest the caller knows, or else every frame against the digest its index records.
  // Either is read straight from the file's pages.
  Result<bool> earlier_is_intact(unsigned workers) {
    const platform::File& file = earlier_->package.file;
    if (options_.earlier_package_sha256) {
      auto status = platform::file_status(file);
      if (!status) {
        return fail(std::move(status.error()).context("Read the earlier package"));
      }
      Sha256 hasher;
      const std::uint64_t size = status->size;
      // Maps one step at a time rather than the whole package: 40 MiB are hashed as 16, 16 and 8
      // MiB.
      for (std::uint64_t at = 0; at < size; at += HASH_STEP_BYTES) {
        auto mapped = platform::FileMapping::map(file, at, std::min(HASH_STEP_BYTES, size - at));
        if (!mapped) {
          return fail(std::move(mapped.error()).context("Read the earlier package"));
        }
        hasher.update(mapped->bytes());
      }
      return hasher.finish() == *options_.earlier_package_sha256;
    }
    const PackageIndex& old_index = earlier_->package.index;
    // A wrong digest is an answer, not a failure: the worker sets this flag and returns success,
    // and the caller falls back to an ordinary build. A frame that can't be mapped is an error and
    // ends the build.
    std::atomic<bool> damaged = false;
    auto checked = run_parallel(old_index.frames.size(), workers, [&](std::size_t f) -> Status {
      // Hashed straight from the file's pages: nothing is copied.
      const Frame& frame = old_index.frames[f];
      auto mapped = platform::FileMapping::map(
          earlier_->package.file, OpenPackage::data_start() + frame_offsets()[f], frame.data_bytes);
      if (!mapped) {
        return fail(std::move(mapped.error()).context("Read the earlier package"));
      }
      if (sha256(mapped->bytes()) != frame.data_sha256) {
        damaged = true;
      }
      return {};
    });
    if (!checked) {
      return fail(std::move(checked.error()));
    }
    return !damaged;
  }

  // Where each frame of the earlier package starts in its data region.
  const std::vector<std::uint64_t>& frame_offsets() {
    // Workers can get here at the same time, from the intactness check or from take_over, so the
    // first one fills the list while the others wait. Each offset is the sum of the sizes before
    // it: frames of 100, 40 and 60 bytes start at 0, 100 and 140.
    std::call_once(offsets_once_, [&] {
      std::uint64_t offset = 0;
      for (const Frame& frame : earlier_->package.index.frames) {
        frame_offsets_.push_back(offset);
        offset += frame.data_bytes;
      }
    });
    return frame_offsets_;
  }

  void list_jobs() {
    for (std::size_t p = 0; p < plans_.size(); ++p) {
      const Plan& plan = plans_[p];
      if (plan.method == EntryMethod::Copy) {
        continue;
      }
      std::uint32_t frame = 0;
      // A file of 250 bytes with 100-byte frames gives jobs at 0, 100 and 200, the last one 50
      // bytes long; an empty file gives none. The jobs of a file stay together and in order, which
      // store_frame depends on.
      for (std::uint64_t start = 0; start < plan.target->size; start += options_.frame_bytes) {
        jobs_.push_back(
            {p, frame++, start, std::min(options_.frame_bytes, plan.target->size - start)});
      }
    }
  }

  // Runs on a worker thread.
  Result<MadeFrame> make_frame(unsigned worker, const FrameJob& job) {
    const Plan& plan = plans_[job.plan];
    MadeFrame made;
    made.frame.output_bytes = job.bytes;
    // Decided frame by frame: one damaged frame in the earlier package is compressed anew while
    // its neighbours are still taken over, so a file can end up with both kinds.
    if (plan.earlier != nullptr) {
      if (auto taken = take_over(plan, job, made); !taken) {
        return fail(std::move(taken.error()));
      } else if (*taken) {
        return made;
      }
    }
    auto made_here = compress(worker, plan, job, made);
    if (!made_here) {
      return fail(
          std::move(made_here.error()).context(fmt::format("Package {}", plan.target->path)));
    }
    return made;
  }

  // The earlier package's frame, when its bytes still have their recorded digest.
  Result<bool> take_over(const Plan& plan, const FrameJob& job, MadeFrame& made) {
    const OpenPackage& package = earlier_->package;
    // The job's number within the file also counts within the earlier entry, because
    // earlier_frames_of accepted it only with the same cuts. With first_frame 12, job frame 3 is
    // frame 15 of the earlier index.
    const Frame& frame = package.index.frames[plan.earlier->first_frame + job.frame];
    const std::uint64_t offset = frame_offsets()[plan.earlier->first_frame + job.frame];
    made.data.resize(frame.data_bytes);
    if (auto read = read_exact_at(package.file, OpenPackage::data_start() + offset, made.data,
                                  "Earlier package is truncated");
        !read) {
      return fail(std::move(read.error()).context("Read the earlier package"));
    }
    // Damaged data is dropped and reported as false, not as an error, and the frame's record is
    // left as make_frame set it, so compress can go on from there.
    if (sha256(made.data) != frame.data_sha256) {
      made.data.clear();
      return false;
    }
    made.frame = frame;
    // The earlier package has format version 2 or later, but the one being written may be older;
    // its frames then get an empty digest.
    made.frame.data_sha256 = options_.format_version >= 2 ? frame.data_sha256 : Digest{};
    made.taken_over = true;
    return true;
  }

  Status compress(unsigned worker, const Plan& plan, const FrameJob& job, MadeFrame& made) {
    FileSources& sources = *sources_[job.plan];
    // A failed opening also counts as done: it isn't tried again, and every later frame of this
    // file returns the same error.
    std::call_once(sources.once, [&] { sources.opened = open_sources(plan, sources); });
    if (!sources.opened) {
      return sources.opened;
    }
    made.input.resize(job.bytes);
    if (auto read =
            read_exact_at(sources.input, job.start, made.input, "File changed while packaging");
        !read) {
      return read;
    }
    // Stays empty for a plain compressed file, so the encoder gets an empty window. It is declared
    // out here because the mapping has to last until the encoding below is done.
    platform::FileMapping window;
    if (plan.method == EntryMethod::Delta) {
      // The chosen stretch of the old file is recorded in the frame, since the frame can be
      // decoded only against that same window.
      std::tie(made.frame.dictionary_offset, made.frame.dictionary_bytes) =
          sources.windows->window_for(made.input, job.start, plan.target->size);
      auto mapped = platform::FileMapping::map(sources.old_file, made.frame.dictionary_offset,
                                               made.frame.dictionary_bytes);
      if (!mapped) {
        return fail(mapped.error());
      }
      window = std::move(*mapped);
    }
    FrameEncoder& encoder = encoders_[worker];
    // Set for each frame because a worker's encoder moves between files whose plans may have
    // different levels.
    encoder.set_level(plan.level);
    Status encoded =
        plan.method == EntryMethod::Delta && delta_frames_have_aligned_runs(options_.format_version)
            ? encoder.encode_with_aligned_runs(made.input, window.bytes(), made.data)
            : encoder.encode(made.input, window.bytes(), made.data);
    if (!encoded) {
      return encoded;
    }
    made.data.shrink_to_fit();
    made.frame.data_bytes = made.data.size();
    if (options_.format_version >= 2) {
      made.frame.data_sha256 = sha256(made.data);
    }
    return {};
  }

  Status open_sources(const Plan& plan, FileSources& sources) const {
    auto input = open_file_beneath(new_root_, plan.target->path);
    if (!input) {
      return fail(input.error());
    }
    auto status = platform::file_status(*input);
    // Catches only a changed size; a change that keeps the size is found by check_content from the
    // digest.
    if (!status || status->size != plan.target->size) {
      return fail("File changed while packaging");
    }
    sources.input = std::move(*input);
    if (plan.method != EntryMethod::Delta) {
      return {};
    }
    // The old root is dereferenced here without a test, so a plan list with a delta needs an old
    // tree.
    auto old_file = open_file_beneath(*old_root_, plan.source->path);
    if (!old_file) {
      return fail(old_file.error());
    }
    auto old_status = platform::file_status(*old_file);
    if (!old_status || old_status->size != plan.source->size) {
      return fail(fmt::format("Old file changed while packaging: {}", plan.source->path));
    }
    auto indexed = DeltaWindowFinder::index_old_file(*old_file, plan.source->size,
                                                     options_.delta_window_bytes);
    if (!indexed) {
      return fail(std::move(indexed.error()).context(fmt::format("Read {}", plan.source->path)));
    }
    sources.old_file = std::move(*old_file);
    sources.windows = std::move(*indexed);
    return {};
  }

  // Runs on the calling thread, in the order of the package.
  Status store_frame(const FrameJob& job, MadeFrame& made) {
    const Plan& plan = plans_[job.plan];
    // The first frame of a file starts a new entry. Plans without frames that come before it go
    // into the index first, which keeps the index in plan order: if plan 1 is a copy, it is added
    // when frame 0 of plan 2 arrives.
    if (job.frame == 0) {
      if (auto before = add_entries_before(job.plan); !before) {
        return before;
      }
      hasher_ = Sha256();
      frames_.clear();
      taken_over_ = 0;
      compressed_ = 0;
    }
    // A taken-over frame brings no input, so this digest covers the whole file only if every frame
    // was compressed; check_content looks at the two counts to tell.
    hasher_.update(made.input);
    (made.taken_over ? taken_over_ : compressed_) += 1;
    if (auto put = out_.append(made.data); !put) {
      return put;
    }
    data_bytes_ += made.data.size();
    frames_.push_back(made.frame);
    // More frames of this file follow. For 250 bytes, the job at 200 with 50 bytes is the one that
    // gets past this.
    if (job.start + job.bytes < plan.target->size) {
      return {};
    }
    if (auto checked = check_content(job.plan); !checked) {
      return fail(std::move(checked.error()).context(fmt::format("Package {}", plan.target->path)));
    }
    // Comes after check_content, which may read the input again. No worker needs the sources any
    // more, as this was the file's last frame.
    sources_[job.plan].reset();  // closes the files and frees the old file's index
    add_entry(plan, frames_);
    next_plan_ = job.plan + 1;
    return {};
  }

  // The bytes compressed must be the bytes the tree lists: a file changed since it was read
  // would give a package that cannot apply. A file whose frames were all taken over was not
  // read again; one with some of each is read once more.
  Status check_content(std::size_t p) {
    const TreeFile& target = *plans_[p].target;
    // The digest from the tree still holds for frames taken over, since earlier_frames_of matched
    // the entry against it.
    if (compressed_ == 0) {
      return {};
    }
    Digest digest{};
    if (taken_over_ == 0) {
      digest = hasher_.finish();
    } else {
      // The input is open here: at least one frame was compressed, and compress opens the sources
      // first.
      auto again = sha256_range(sources_[p]->input, 0, target.size);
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
      // Without the test for empty, a copy listed after a file with nothing taken over would
      // compare 0 with 0 and be logged as reused.
      const bool reused = !frames.empty() && taken_over_ == frames.size();
      options_.log(
          fmt::format("{} {}", reused ? "reuse" : method_name(plan.method), plan.target->path));
    }
    encode_package_entry(index_, entry_for(plan), frames, options_.format_version);
    ++entry_count_;
    frame_count_ += static_cast<std::uint32_t>(frames.size());
  }

  // Used for the trial index in take_over_whole as well as for the real one, so both encode a plan
  // to the same bytes.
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

  // The index starts with its counts, which are known only now; that is why the entries were
  // gathered apart in index_ and are copied in behind them.
  Status finish() {
    ByteWriter index;
    encode_index_counts(index, entry_count_, frame_count_);
    index.bytes(index_.span());
    if (index.size() > MAX_INDEX_BYTES || frame_count_ > MAX_PACKAGE_FRAMES) {
      return fail("Package index is too large");
    }
    if (auto put = out_.append(index.span()); !put) {
      return fail(put.error());
    }
    // Written once all data and the index are in the file, and before the commit.
    PackageHeader header{data_bytes_, index.size(), sha256(index.span()), options_.format_version};
    if (auto put = write_all_at(out_.file(), 0, encode_package_header(header)); !put) {
      return fail(put.error());
    }
    return out_.commit();
  }

  static constexpr std::uint64_t HASH_STEP_BYTES = 16ULL << 20;

  PendingFile out_;
  // This and the two folders are borrowed, so the caller has to keep them alive until the build is
  // over.
  const PackageOptions& options_;
  std::vector<Plan> plans_;
  const platform::Folder& new_root_;
  const platform::Folder* old_root_;
  const EarlierPackage* earlier_ = nullptr;
  std::vector<FrameJob> jobs_;
  std::once_flag offsets_once_;
  std::vector<std::uint64_t> frame_offsets_;
  // One for each plan, under the same number; null once the file's last frame is stored.
  std::vector<std::unique_ptr<FileSources>> sources_;
  std::vector<FrameEncoder> encoders_;  // one per worker
  // The entry being stored.
  Sha256 hasher_;
  std::vector<Frame> frames_;
  std::size_t taken_over_ = 0;
  std::size_t compressed_ = 0;
  std::size_t next_plan_ = 0;  // the first plan not yet in the index
  ByteWriter index_;
  std::uint32_t entry_count_ = 0;
  std::uint32_t frame_count_ = 0;
  std::uint64_t data_bytes_ = 0;
};

}  // namespace

Status build_package(std::vector<Plan> plans, const GameTree& new_tree, const GameTree* old_tree,
                     const std::filesystem::path& out, const PackageOptions& options) {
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
  // Must outlive the builder: the plans point at entries inside it, and workers read frames from
  // its open file.
  auto earlier = open_earlier_package(options);
  for (auto& plan : plans) {
    // Only compressed files are looked up; delta frames are made anew each time.
    if (plan.method == EntryMethod::Compressed) {
      plan.earlier =
          earlier_frames_of(earlier ? &*earlier : nullptr, *plan.target, plan.level, options);
    }
  }
  PackageBuilder builder(out, options, std::move(plans), *new_root,
                         old_root ? &*old_root : nullptr);
  return builder.build(earlier ? &*earlier : nullptr);
}

}  // namespace brimhold::engine
