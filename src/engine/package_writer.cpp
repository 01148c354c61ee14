#include "engine/package_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "engine/byte_codec.hpp"
#include "engine/delta_window.hpp"
#include "engine/file_io.hpp"
#include "engine/file_mapping.hpp"
#include "engine/frame_encoder.hpp"
#include "engine/package_format.hpp"
#include "engine/package_reader.hpp"
#include "engine/parallel_jobs.hpp"
#include "engine/safe_tree.hpp"
#include "support/sha256.hpp"
#include "support/system_error.hpp"

namespace brimhold::engine {
namespace {

// A file written under a temporary sibling name and moved into place only when complete; the
// temporary file goes away on every failure path.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path target)
      : target_(std::move(target)), temporary_(target_.string() + ".writing") {}
  ~PendingFile() {
    if (!committed_) {
      ::unlink(temporary_.c_str());
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  Status open() {
    // Always a new file: a leftover of the same name may be another name of a published file.
    ::unlink(temporary_.c_str());
    fd_ = UniqueFd();
    int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      return fail(system_error().context(fmt::format("Create {}", temporary_.string())));
    }
    fd_ = UniqueFd(fd);
    return {};
  }
  int fd() const { return fd_.get(); }

  // Appends bytes, and starts writing them to the disk every few MiB, so that the flush at the
  // end has little left to wait for.
  Status append(std::span<const std::uint8_t> bytes) {
    if (auto put = write_all(fd_.get(), bytes); !put) {
      return put;
    }
    written_ += bytes.size();
    if (written_ - started_ >= WRITEBACK_BYTES) {
      ::sync_file_range(fd_.get(), static_cast<off_t>(started_),
                        static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
    return {};
  }

  // Makes the file another name of `source` instead of writing it (same bytes, no copy).
  // Fails when the file system cannot link the two.
  Status link_from(const std::filesystem::path& source) {
    if (::link(source.c_str(), temporary_.c_str()) != 0) {
      return fail(system_error().context(fmt::format("Link {}", temporary_.string())));
    }
    // The new name may be of anything that took the source's place meanwhile: never wait on
    // it, and take nothing but a regular file.
    int fd = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | OPEN_WITHOUT_WAITING);
    if (fd < 0) {
      return fail(system_error().context(fmt::format("Open {}", temporary_.string())));
    }
    fd_ = UniqueFd(fd);
    auto status = stat_fd(fd_.get());
    if (!status) {
      return fail(status.error());
    }
    if (!S_ISREG(status->st_mode)) {
      return fail(fmt::format("Not a regular file: {}", temporary_.string()));
    }
    return {};
  }

  Status commit() {
    if (::fsync(fd_.get()) != 0) {
      return fail(system_error().context(fmt::format("Write {}", temporary_.string())));
    }
    fd_ = UniqueFd();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      return fail(system_error().context(fmt::format("Move {} into place", target_.string())));
    }
    committed_ = true;
    return {};
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  static constexpr std::uint64_t WRITEBACK_BYTES = 32ULL << 20;

  UniqueFd fd_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // bytes handed to the disk's writeback so far
  bool committed_ = false;
};

// Where one new file comes from.
struct Plan {
  const TreeFile* target = nullptr;
  EntryMethod method = EntryMethod::Compressed;
  const TreeFile* source = nullptr;  // Copy and Delta
  int level = 0;                     // Compressed: the zstd level of its frames
  // Compressed: the same file in the earlier package, whose frames are taken over.
  const PackageEntry* earlier = nullptr;
};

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
  std::once_flag once;
  Status opened;
  UniqueFd input;
  UniqueFd old_file;
  std::optional<DeltaWindowFinder> windows;
};

// A full package of an earlier version whose frames may be taken over.
struct EarlierPackage {
  std::filesystem::path path;
  OpenPackage package;
  std::map<std::string_view, const PackageEntry*> by_path;
};

class PackageBuilder {
 public:
  PackageBuilder(const std::filesystem::path& out, const PackageOptions& options,
                 std::vector<Plan> plans, int new_root, int old_root)
      : out_(out),
        options_(options),
        plans_(std::move(plans)),
        new_root_(new_root),
        old_root_(old_root),
        sources_(plans_.size()) {
    for (auto& sources : sources_) {
      sources = std::make_unique<FileSources>();
    }
  }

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
    const unsigned workers = worker_count(options_.threads);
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
      if (plan.method != EntryMethod::Compressed ||
          (plan.earlier == nullptr && plan.target->size != 0)) {
        return false;
      }
      auto taken =
          plan.earlier != nullptr ? old_index.frames_of(*plan.earlier) : std::span<const Frame>();
      encode_package_entry(entries, entry_for(plan), taken, options_.format_version);
      frames += static_cast<std::uint32_t>(taken.size());
    }
    ByteWriter index;
    encode_index_counts(index, static_cast<std::uint32_t>(plans_.size()), frames);
    index.bytes(entries.span());
    const PackageHeader& header = earlier_->package.header;
    if (index.size() != header.index_bytes || sha256(index.span()) != header.index_sha256) {
      return false;
    }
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
    const int fd = earlier_->package.fd.get();
    if (options_.earlier_package_sha256) {
      auto status = stat_fd(fd);
      if (!status) {
        return fail(std::move(status.error()).context("Read the earlier package"));
      }
      Sha256 hasher;
      const auto size = static_cast<std::uint64_t>(status->st_size);
      for (std::uint64_t at = 0; at < size; at += HASH_STEP_BYTES) {
        auto mapped = FileMapping::map(fd, at, std::min(HASH_STEP_BYTES, size - at));
        if (!mapped) {
          return fail(std::move(mapped.error()).context("Read the earlier package"));
        }
        hasher.update(mapped->bytes());
      }
      return hasher.finish() == *options_.earlier_package_sha256;
    }
    const PackageIndex& old_index = earlier_->package.index;
    std::atomic<bool> damaged = false;
    auto checked = run_parallel(old_index.frames.size(), workers, [&](std::size_t f) -> Status {
      // Hashed straight from the file's pages: nothing is copied.
      const Frame& frame = old_index.frames[f];
      auto mapped =
          FileMapping::map(earlier_->package.fd.get(),
                           OpenPackage::data_start() + frame_offsets()[f], frame.data_bytes);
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
    const Frame& frame = package.index.frames[plan.earlier->first_frame + job.frame];
    const std::uint64_t offset = frame_offsets()[plan.earlier->first_frame + job.frame];
    made.data.resize(frame.data_bytes);
    if (auto read = read_exact_at(package.fd.get(), OpenPackage::data_start() + offset, made.data,
                                  "Earlier package is truncated");
        !read) {
      return fail(std::move(read.error()).context("Read the earlier package"));
    }
    if (sha256(made.data) != frame.data_sha256) {
      made.data.clear();
      return false;
    }
    made.frame = frame;
    made.frame.data_sha256 = options_.format_version >= 2 ? frame.data_sha256 : Digest{};
    made.taken_over = true;
    return true;
  }

  Status compress(unsigned worker, const Plan& plan, const FrameJob& job, MadeFrame& made) {
    FileSources& sources = *sources_[job.plan];
    std::call_once(sources.once, [&] { sources.opened = open_sources(plan, sources); });
    if (!sources.opened) {
      return sources.opened;
    }
    made.input.resize(job.bytes);
    if (auto read = read_exact_at(sources.input.get(), job.start, made.input,
                                  "File changed while packaging");
        !read) {
      return read;
    }
    FileMapping window;
    if (plan.method == EntryMethod::Delta) {
      std::tie(made.frame.dictionary_offset, made.frame.dictionary_bytes) =
          sources.windows->window_for(made.input, job.start, plan.target->size);
      auto mapped = FileMapping::map(sources.old_file.get(), made.frame.dictionary_offset,
                                     made.frame.dictionary_bytes);
      if (!mapped) {
        return fail(mapped.error());
      }
      window = std::move(*mapped);
    }
    FrameEncoder& encoder = encoders_[worker];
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
    auto status = stat_fd(input->get());
    if (!status || static_cast<std::uint64_t>(status->st_size) != plan.target->size) {
      return fail("File changed while packaging");
    }
    sources.input = std::move(*input);
    if (plan.method != EntryMethod::Delta) {
      return {};
    }
    auto old_file = open_file_beneath(old_root_, plan.source->path);
    if (!old_file) {
      return fail(old_file.error());
    }
    auto old_status = stat_fd(old_file->get());
    if (!old_status || static_cast<std::uint64_t>(old_status->st_size) != plan.source->size) {
      return fail(fmt::format("Old file changed while packaging: {}", plan.source->path));
    }
    auto indexed = DeltaWindowFinder::index_old_file(old_file->get(), plan.source->size,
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
    if (job.frame == 0) {
      if (auto before = add_entries_before(job.plan); !before) {
        return before;
      }
      hasher_ = Sha256();
      frames_.clear();
      taken_over_ = 0;
      compressed_ = 0;
    }
    hasher_.update(made.input);
    (made.taken_over ? taken_over_ : compressed_) += 1;
    if (auto put = out_.append(made.data); !put) {
      return put;
    }
    data_bytes_ += made.data.size();
    frames_.push_back(made.frame);
    if (job.start + job.bytes < plan.target->size) {
      return {};
    }
    if (auto checked = check_content(job.plan); !checked) {
      return fail(std::move(checked.error()).context(fmt::format("Package {}", plan.target->path)));
    }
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
    if (compressed_ == 0) {
      return {};
    }
    Digest digest{};
    if (taken_over_ == 0) {
      digest = hasher_.finish();
    } else {
      auto again = sha256_range(sources_[p]->input.get(), 0, target.size);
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
    encode_package_entry(index_, entry_for(plan), frames, options_.format_version);
    ++entry_count_;
    frame_count_ += static_cast<std::uint32_t>(frames.size());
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
    PackageHeader header{data_bytes_, index.size(), sha256(index.span()), options_.format_version};
    if (auto put = write_all_at(out_.fd(), 0, encode_package_header(header)); !put) {
      return fail(put.error());
    }
    return out_.commit();
  }

  static constexpr std::uint64_t HASH_STEP_BYTES = 16ULL << 20;

  PendingFile out_;
  const PackageOptions& options_;
  std::vector<Plan> plans_;
  int new_root_;
  int old_root_;
  const EarlierPackage* earlier_ = nullptr;
  std::vector<FrameJob> jobs_;
  std::once_flag offsets_once_;
  std::vector<std::uint64_t> frame_offsets_;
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

// The earlier package named by the options, when it can be read and carries frame digests.
std::optional<EarlierPackage> open_earlier_package(const PackageOptions& options) {
  if (options.earlier_package.empty()) {
    return std::nullopt;
  }
  auto opened = open_package(options.earlier_package);
  if (!opened || opened->header.format_version < 2) {
    if (options.log) {
      options.log(fmt::format("Not taking frames from {}: {}", options.earlier_package.string(),
                              opened ? "its format has no frame digests" : opened.error().text()));
    }
    return std::nullopt;
  }
  EarlierPackage earlier{options.earlier_package, std::move(*opened), {}};
  for (const auto& entry : earlier.package.index.entries) {
    earlier.by_path.emplace(entry.path, &entry);
  }
  return earlier;
}

// Whether the earlier package holds `file` compressed at `level` in the frames this writer
// would cut, so that its frames are the ones this writer would make.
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
  std::uint64_t start = 0;
  for (const Frame& frame : earlier->package.index.frames_of(entry)) {
    if (frame.output_bytes != std::min(options.frame_bytes, file.size - start)) {
      return nullptr;
    }
    start += frame.output_bytes;
  }
  return &entry;
}

Status build_package(std::vector<Plan> plans, const GameTree& new_tree, const GameTree* old_tree,
                     const std::filesystem::path& out, const PackageOptions& options) {
  auto new_root = open_directory(new_tree.root);
  if (!new_root) {
    return fail(new_root.error());
  }
  UniqueFd old_root;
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
  PackageBuilder builder(out, options, std::move(plans), new_root->get(), old_root.get());
  return builder.build(earlier ? &*earlier : nullptr);
}

}  // namespace

Status write_signature_file(const GameTree& tree, const std::filesystem::path& out) {
  PendingFile file(out);
  if (auto opened = file.open(); !opened) {
    return opened;
  }
  if (auto put = write_all(file.fd(), encode_signature(signature_entries(tree))); !put) {
    return fail(std::move(put.error()).context(fmt::format("Write {}", out.string())));
  }
  return file.commit();
}

Status write_full_package(const GameTree& tree, const std::filesystem::path& out,
                          const PackageOptions& options) {
  std::vector<Plan> plans;
  plans.reserve(tree.files.size());
  for (const auto& file : tree.files) {
    plans.push_back({&file, EntryMethod::Compressed, nullptr, options.compression_level});
  }
  return build_package(std::move(plans), tree, nullptr, out, options);
}

Status write_patch_package(const GameTree& old_tree, const GameTree& new_tree,
                           const std::filesystem::path& out, const PackageOptions& options) {
  std::map<std::string_view, const TreeFile*> old_by_path;
  std::map<std::pair<std::uint64_t, Digest>, const TreeFile*> old_by_content;
  for (const auto& file : old_tree.files) {
    old_by_path.emplace(file.path, &file);
    old_by_content.emplace(std::pair(file.size, file.sha256), &file);
  }
  std::vector<Plan> plans;
  plans.reserve(new_tree.files.size());
  for (const auto& file : new_tree.files) {
    Plan plan{&file, EntryMethod::Compressed, nullptr, PATCH_COMPRESSION_LEVEL};
    auto same_path = old_by_path.find(file.path);
    auto same_content = old_by_content.find(std::pair(file.size, file.sha256));
    if (file.size == 0) {
      // Nothing to store or copy.
    } else if (same_path != old_by_path.end() && same_path->second->size == file.size &&
               same_path->second->sha256 == file.sha256) {
      plan = {&file, EntryMethod::Copy, same_path->second, 0};
    } else if (same_content != old_by_content.end()) {
      plan = {&file, EntryMethod::Copy, same_content->second, 0};
    } else if (same_path != old_by_path.end() && same_path->second->size > 0) {
      plan = {&file, EntryMethod::Delta, same_path->second, 0};
    }
    plans.push_back(plan);
  }
  PackageOptions patch_options = options;
  patch_options.earlier_package.clear();  // frames of a full package are never part of a patch
  return build_package(std::move(plans), new_tree, &old_tree, out, patch_options);
}

}  // namespace brimhold::engine
