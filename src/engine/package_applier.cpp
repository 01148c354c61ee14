#include "engine/package_applier.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>

#include "engine/checkpoint.hpp"
#include "engine/file_io.hpp"
#include "engine/file_mapping.hpp"
#include "engine/frame_decoder.hpp"
#include "engine/package_reader.hpp"
#include "engine/parallel_jobs.hpp"
#include "engine/safe_tree.hpp"
#include "engine/signature_file.hpp"
#include "engine/tree_rules.hpp"
#include "support/sha256.hpp"
#include "support/system_error.hpp"

namespace brimhold::engine {
namespace {

constexpr std::size_t COPY_BUFFER_BYTES = 1 << 20;
// Frames at least this large are sent towards the disk as soon as they are written, while the
// next one is decoded; smaller ones wait for the flush before the next checkpoint, which writes
// many small files far more cheaply in one go.
constexpr std::uint64_t EARLY_WRITEBACK_BYTES = 1 << 20;
// Files of one frame up to this size are decoded and checked ahead on worker threads, in runs
// of up to DECODE_AHEAD_RUN_BYTES, while the calling thread creates and writes the files before
// them; at most DECODED_AHEAD_BYTES of them wait at once.
constexpr std::uint64_t DECODE_AHEAD_FILE_BYTES = 1 << 20;
constexpr std::uint64_t DECODE_AHEAD_RUN_BYTES = 1 << 20;
constexpr std::uint64_t DECODED_AHEAD_BYTES = 64ULL << 20;
constexpr unsigned DECODE_AHEAD_WORKERS = 2;

// Consecutive entries handled as one job: a run of small files decoded ahead, or one entry made
// in place.
struct EntryRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint64_t bytes = 0;
  bool ahead = false;
};

// The bytes of a run's files, decoded ahead and found to match the signature file, one after
// the other; empty for an entry made in place.
struct DecodedAhead {
  std::unique_ptr<std::uint8_t[]> bytes;
};

// A frame of a file being written on a thread of its own.
struct FrameWrite {
  std::future<Status> result;
  std::uint32_t frame = 0;  // its number within the file
  std::uint64_t end = 0;    // the file's bytes up to its end
  Sha256 hash;              // of those bytes
};

struct Folders {
  UniqueFd staging;
  UniqueFd output;
  UniqueFd old;
};

// Reads the signature file, checks that the package builds exactly the tree it lists, and
// returns the file's SHA-256.
Result<Digest> check_signature(const std::filesystem::path& path, const PackageIndex& index) {
  int fd = ::open(path.c_str(), O_RDONLY | OPEN_WITHOUT_WAITING);
  if (fd < 0) {
    return fail(system_error());
  }
  UniqueFd file(fd);
  auto entries = read_signature(file.get());
  if (!entries) {
    return fail(entries.error());
  }
  if (entries->size() != index.entries.size()) {
    return fail("The package and the signature file list different numbers of files");
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& listed = (*entries)[i];
    const auto& entry = index.entries[i];
    if (listed != SignatureEntry{entry.path, entry.executable, entry.size, entry.sha256}) {
      return fail(fmt::format("The package and the signature file disagree about {}", listed.path));
    }
  }
  auto status = stat_fd(file.get());
  if (!status) {
    return fail(status.error());
  }
  return sha256_range(file.get(), 0, static_cast<std::uint64_t>(status->st_size));
}

// Holds the checkpoint folder for this engine alone until it exits: a second engine (one the
// launcher starts again while an earlier one still runs) must not build the same files at once.
Status lock_checkpoint_folder(int staging, const std::filesystem::path& path) {
  while (::flock(staging, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return fail(fmt::format("Another update engine is working in the checkpoint folder {}",
                              path.string()));
    }
    if (errno != EINTR) {
      return fail(system_error().context("Lock checkpoint folder"));
    }
  }
  return {};
}

Result<Folders> open_folders(const ApplyPaths& paths) {
  Folders folders;
  auto staging = open_or_create_directory(paths.staging_dir);
  if (!staging) {
    return fail(std::move(staging.error()).context("Open checkpoint folder"));
  }
  if (auto locked = lock_checkpoint_folder(staging->get(), paths.staging_dir); !locked) {
    return fail(locked.error());
  }
  auto output = open_or_create_directory(paths.output_dir);
  if (!output) {
    return fail(std::move(output.error()).context("Open output folder"));
  }
  auto old = open_directory(paths.old_dir);
  if (!old) {
    return fail(std::move(old.error()).context("Open old folder"));
  }
  folders = {std::move(*staging), std::move(*output), std::move(*old)};
  const std::pair<int, int> must_not_nest[] = {
      {folders.output.get(), folders.old.get()},
      {folders.old.get(), folders.output.get()},
      {folders.staging.get(), folders.output.get()},
      {folders.output.get(), folders.staging.get()},
  };
  for (const auto& [inner, outer] : must_not_nest) {
    auto nested = is_same_or_inside(inner, outer);
    if (!nested) {
      return fail(std::move(nested.error()).context("Inspect folders"));
    }
    if (*nested) {
      return fail(
          "The output folder must be separate from the old folder and the checkpoint folder");
    }
  }
  return folders;
}

std::string short_id(const Digest& id) {
  return to_hex(id).substr(0, 16);
}

class Applier {
 public:
  Applier(OpenPackage package, Digest signature_sha256, Folders folders,
          const ApplyOptions& options)
      : package_(std::move(package)),
        signature_sha256_(signature_sha256),
        folders_(std::move(folders)),
        options_(options),
        output_parents_(folders_.output.get()) {}

  Result<ApplyReport> run() {
    auto durable = syncfs_is_durable(folders_.output.get());
    if (!durable) {
      return fail(std::move(durable.error()).context("Check output folder"));
    }
    flush_each_file_ = !*durable;
    const auto& entries = package_.index.entries;
    for (const auto& entry : entries) {
      report_.bytes += entry.size;
    }
    report_.files = static_cast<std::uint32_t>(entries.size());
    std::uint64_t largest_frame = 0;
    for (const auto& frame : package_.index.frames) {
      largest_frame = std::max(largest_frame, frame.output_bytes);
    }
    // Two buffers for every frame; their pages are touched only as far as frames reach.
    for (auto& buffer : frame_buffers_) {
      buffer =
          std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(largest_frame));
    }
    log(fmt::format("Package {}: {} files, {} bytes", short_id(package_.id), report_.files,
                    report_.bytes));
    if (auto prepared = prepare(); !prepared) {
      return fail(prepared.error());
    }
    if (auto made = make_entries(); !made) {
      return fail(made.error());
    }
    if (auto finished = finish(); !finished) {
      return fail(finished.error());
    }
    log(fmt::format("Done: {} files, {} bytes; {} kept from an earlier run", report_.files,
                    report_.bytes, report_.reused));
    return report_;
  }

 private:
  void log(const std::string& line) const {
    if (options_.log) {
      options_.log(line);
    }
  }

  // Decides between resuming and starting clean, and leaves a checkpoint of this package. The
  // record is a hint: it is followed only into the output folder it names, and only as far as
  // it agrees with the package; every file it calls finished is checked again on disk.
  Status prepare() {
    auto state = read_checkpoint(folders_.staging.get());
    if (!state) {
      return fail(state.error());
    }
    auto output_status = stat_fd(folders_.output.get());
    if (!output_status) {
      return fail(output_status.error());
    }
    const auto* previous = std::get_if<Checkpoint>(&*state);
    const bool same_output = previous != nullptr &&
                             previous->output_device == output_status->st_dev &&
                             previous->output_inode == output_status->st_ino;
    const bool same_package = previous != nullptr && previous->package_id == package_.id &&
                              previous->signature_sha256 == signature_sha256_;
    if (same_output && same_package) {
      checkpoint_ = trusted_progress(*previous);
      report_.resumed = true;
      log(fmt::format("Resuming: checkpoint after {} files", checkpoint_.done_entries));
      return {};
    }
    // Start clean. What an earlier run of another package left in this very output folder is
    // cleared; anything else there is not ours to remove.
    if (same_output) {
      log("The checkpoint folder belongs to another package: starting clean");
      if (auto cleared = remove_directory_contents(folders_.output.get(), is_launcher_name);
          !cleared) {
        return fail(std::move(cleared.error()).context("Clear output folder"));
      }
    } else {
      auto empty = directory_is_empty(folders_.output.get(), is_launcher_name);
      if (!empty) {
        return fail(std::move(empty.error()).context("Inspect output folder"));
      }
      if (!*empty) {
        return fail(
            "The output folder is not empty and no checkpoint of this engine says what is in it");
      }
      log(previous != nullptr && same_package
              ? "The checkpoint folder belongs to another output folder: starting clean"
              : "Starting clean");
    }
    checkpoint_ = Checkpoint{};
    checkpoint_.package_id = package_.id;
    checkpoint_.signature_sha256 = signature_sha256_;
    checkpoint_.output_device = output_status->st_dev;
    checkpoint_.output_inode = output_status->st_ino;
    return write_checkpoint(folders_.staging.get(), checkpoint_);
  }

  // The record's progress as far as it agrees with the package: a finished count beyond the
  // package is dropped, and so is a partly built entry whose frames do not end where its byte
  // count says (that entry is then made from its start).
  Checkpoint trusted_progress(Checkpoint record) const {
    const auto& entries = package_.index.entries;
    if (record.done_entries > entries.size()) {
      log("The checkpoint does not fit the package: checking every file");
      record.done_entries = 0;
      record.partial_frames = 0;
    }
    if (record.partial_frames > 0 && !partial_progress_fits(record)) {
      log("The checkpoint's partly built file does not fit the package: making it again");
      record.partial_frames = 0;
    }
    if (record.partial_frames == 0) {
      record.partial_bytes = 0;
      record.partial_sha256 = {};
    }
    return record;
  }

  bool partial_progress_fits(const Checkpoint& record) const {
    if (record.done_entries >= package_.index.entries.size()) {
      return false;
    }
    const PackageEntry& entry = package_.index.entries[record.done_entries];
    if (record.partial_frames >= entry.frame_count) {
      return false;
    }
    std::uint64_t produced = 0;
    for (const Frame& frame : package_.index.frames_of(entry).first(record.partial_frames)) {
      produced += frame.output_bytes;
    }
    return produced == record.partial_bytes;
  }

  // Makes every entry in package order. On a fresh run, small files are decoded ahead on worker
  // threads; each file is still created, written and recorded here, one after the other.
  Status make_entries() {
    const std::vector<EntryRun> runs = entry_runs();
    decoders_.resize(DECODE_AHEAD_WORKERS);
    return run_ordered<DecodedAhead>(
        runs.size(), DECODE_AHEAD_WORKERS, DECODED_AHEAD_BYTES,
        [&](std::size_t r) { return runs[r].ahead ? runs[r].bytes : 0; },
        [&](unsigned worker, std::size_t r) -> Result<DecodedAhead> {
          return runs[r].ahead ? decode_ahead(decoders_[worker], runs[r]) : DecodedAhead{};
        },
        [&](std::size_t r, DecodedAhead decoded) -> Status {
          const EntryRun& run = runs[r];
          if (!run.ahead) {
            return make_entry(run.first);
          }
          std::size_t at = 0;
          for (std::uint32_t i = run.first; i < run.first + run.count; ++i) {
            const auto size = static_cast<std::size_t>(package_.index.entries[i].size);
            if (auto written = write_decoded(i, std::span(decoded.bytes.get() + at, size));
                !written) {
              return written;
            }
            at += size;
          }
          return {};
        });
  }

  std::vector<EntryRun> entry_runs() const {
    const auto& entries = package_.index.entries;
    std::vector<EntryRun> runs;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      const PackageEntry& entry = entries[i];
      const bool ahead = !report_.resumed && entry.method == EntryMethod::Compressed &&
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

  // Runs on a worker thread: touches nothing but the package and the worker's own decoder.
  Result<DecodedAhead> decode_ahead(FrameDecoder& decoder, const EntryRun& run) const {
    DecodedAhead decoded{
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(run.bytes))};
    const bool frame_digests = package_.header.format_version >= 2;
    std::size_t at = 0;
    for (std::uint32_t i = run.first; i < run.first + run.count; ++i) {
      const PackageEntry& entry = package_.index.entries[i];
      const Frame& frame = package_.index.frames_of(entry)[0];
      const auto target = std::span(decoded.bytes.get() + at, static_cast<std::size_t>(entry.size));
      Sha256 hasher;
      Status made = decoder.decode(package_.fd.get(), OpenPackage::data_start() + entry.data_offset,
                                   frame.data_bytes, target, {}, hasher,
                                   frame_digests ? &frame.data_sha256 : nullptr);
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

  Status write_decoded(std::uint32_t i, std::span<const std::uint8_t> bytes) {
    const PackageEntry& entry = package_.index.entries[i];
    log(fmt::format("[{}/{}] {} {}", i + 1, report_.files, method_name(entry.method), entry.path));
    auto output = create_output(entry);
    if (!output) {
      return fail(std::move(output.error()).context(fmt::format("Apply {}", entry.path)));
    }
    if (auto put = write_all(output->get(), bytes); !put) {
      return fail(std::move(put.error())
                      .context("Write output file")
                      .context(fmt::format("Apply {}", entry.path)));
    }
    if (auto moded = set_mode(output->get(), entry); !moded) {
      return fail(std::move(moded.error()).context(fmt::format("Apply {}", entry.path)));
    }
    return entry_finished(i);
  }

  Status make_entry(std::uint32_t i) {
    const PackageEntry& entry = package_.index.entries[i];
    if (report_.resumed && i == checkpoint_.done_entries && checkpoint_.partial_frames > 0) {
      auto resumed = resume_frames(i);
      if (!resumed) {
        return fail(std::move(resumed.error()).context(fmt::format("Apply {}", entry.path)));
      }
      if (*resumed) {
        return entry_finished(i);
      }
    } else if (report_.resumed) {
      auto kept = keep_finished(entry);
      if (!kept) {
        return fail(std::move(kept.error()).context(fmt::format("Inspect {}", entry.path)));
      }
      if (*kept) {
        ++report_.reused;
        return entry_finished(i);
      }
    }
    log(fmt::format("[{}/{}] {} {}", i + 1, report_.files, method_name(entry.method), entry.path));
    Status built =
        entry.method == EntryMethod::Copy ? build_copy(entry) : build_frames(i, 0, nullptr);
    if (!built) {
      return fail(std::move(built.error()).context(fmt::format("Apply {}", entry.path)));
    }
    return entry_finished(i);
  }

  static std::string_view method_name(EntryMethod method) {
    switch (method) {
      case EntryMethod::Copy:
        return "copy";
      case EntryMethod::Compressed:
        return "unpack";
      case EntryMethod::Delta:
        return "patch";
    }
    return "?";
  }

  // Records progress now and then; always after a file made of several frames.
  Status entry_finished(std::uint32_t i) {
    const PackageEntry& entry = package_.index.entries[i];
    unflushed_entries_.push_back(i);
    ++files_since_checkpoint_;
    bytes_since_checkpoint_ += entry.size;
    if (i + 1 <= checkpoint_.done_entries) {
      return {};
    }
    if (files_since_checkpoint_ < files_between_checkpoints() &&
        bytes_since_checkpoint_ < options_.checkpoint_every_bytes && entry.frame_count <= 1) {
      return {};
    }
    return record_done(i + 1);
  }

  std::uint32_t files_between_checkpoints() const {
    return std::max(options_.checkpoint_every_files,
                    std::min(options_.checkpoint_most_files, checkpoint_.done_entries / 2));
  }

  Status record_done(std::uint32_t done) {
    if (auto flushed = flush_finished_files(); !flushed) {
      return flushed;
    }
    checkpoint_.done_entries = done;
    checkpoint_.partial_frames = 0;
    checkpoint_.partial_bytes = 0;
    checkpoint_.partial_sha256 = {};
    files_since_checkpoint_ = 0;
    bytes_since_checkpoint_ = 0;
    if (auto written = write_checkpoint(folders_.staging.get(), checkpoint_); !written) {
      return written;
    }
    log(fmt::format("Checkpoint: {} of {} files done", done, report_.files));
    return {};
  }

  // Writes a frame of a file at its offset and starts its way to the disk.
  static Status write_frame(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (auto put = write_all_at(fd, offset, bytes); !put) {
      return fail(std::move(put.error()).context("Write output file"));
    }
    if (bytes.size() >= EARLY_WRITEBACK_BYTES) {
      ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes.size()),
                        SYNC_FILE_RANGE_WRITE);
    }
    return {};
  }

  // A record inside entry `i` after a written frame. It also calls every earlier entry finished
  // (they are, in order), unless an earlier record already said more.
  Status record_partial_entry(const PackageEntry& entry, std::uint32_t i, FrameWrite& done) {
    if (auto flushed = flush_finished_files(); !flushed) {
      return flushed;
    }
    checkpoint_.done_entries = i;
    files_since_checkpoint_ = 0;
    bytes_since_checkpoint_ = 0;
    checkpoint_.partial_frames = done.frame + 1;
    checkpoint_.partial_bytes = done.end;
    checkpoint_.partial_sha256 = done.hash.finish();
    if (auto written = write_checkpoint(folders_.staging.get(), checkpoint_); !written) {
      return written;
    }
    log(fmt::format("Checkpoint: {} frame {} of {} done", entry.path, done.frame + 1,
                    entry.frame_count));
    return {};
  }

  // A checkpoint calls every file before it finished: they reach the disk first, together
  // with the folders that name them. syncfs writes them all in one call; where it makes nothing
  // durable (FUSE), each finished file and its folders are flushed by themselves.
  Status flush_finished_files() {
    if (unflushed_entries_.empty()) {
      return {};
    }
    if (::syncfs(folders_.output.get()) != 0) {
      return fail(system_error().context("Flush output folder"));
    }
    if (!flush_each_file_) {
      unflushed_entries_.clear();
      return {};
    }
    std::set<std::string_view> folders;
    for (const std::uint32_t i : unflushed_entries_) {
      const std::string_view path = package_.index.entries[i].path;
      auto file = open_file_beneath(folders_.output.get(), path);
      if (!file) {
        return fail(std::move(file.error()).context("Flush output folder"));
      }
      if (::fsync(file->get()) != 0) {
        return fail(system_error().context("Flush output folder"));
      }
      add_folders_of(path, folders);
    }
    if (auto flushed = flush_folders(folders); !flushed) {
      return flushed;
    }
    unflushed_entries_.clear();
    return {};
  }

  // `path`'s folders, from its own up to the output folder itself ("").
  static void add_folders_of(std::string_view path, std::set<std::string_view>& folders) {
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (!folders.insert(path.substr(0, slash)).second) {
        return;  // and the folders above it are in already
      }
    }
    folders.insert(std::string_view());
  }

  Status flush_folders(const std::set<std::string_view>& folders) {
    for (const std::string_view folder : folders) {
      UniqueFd opened;
      int fd = folders_.output.get();
      if (!folder.empty()) {
        auto parent = open_parent_beneath(folders_.output.get(), folder, false);
        if (!parent) {
          return fail(std::move(parent.error()).context("Flush output folder"));
        }
        const std::string name(leaf_name(folder));
        opened = UniqueFd(
            ::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.valid()) {
          return fail(system_error().context("Flush output folder"));
        }
        fd = opened.get();
      }
      if (::fsync(fd) != 0) {
        return fail(system_error().context("Flush output folder"));
      }
    }
    return {};
  }

  // Creates an entry's output file afresh (a new file, never one that was there before).
  Result<UniqueFd> create_output(const PackageEntry& entry) {
    auto parent = output_parents_.parent_of(entry.path, true);
    if (!parent) {
      return fail(parent.error());
    }
    const std::string name(leaf_name(entry.path));
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(*parent, name.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST) {
      // What an earlier run left (or anything else in the way) is replaced, never written
      // through.
      if (::unlinkat(*parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        return fail(system_error().context("Replace the file in the output folder"));
      }
      fd = ::openat(*parent, name.c_str(), flags, 0644);
    }
    if (fd < 0) {
      return fail(system_error().context("Create the file in the output folder"));
    }
    return UniqueFd(fd);
  }

  // Opens an entry's output file as an earlier run left it, if it is a plain file of our own
  // holding at least `least_bytes` (and no more than the entry's size); otherwise nothing.
  Result<std::optional<UniqueFd>> open_existing_output(const PackageEntry& entry,
                                                       std::uint64_t least_bytes) {
    auto parent = output_parents_.parent_of(entry.path, false);
    if (!parent) {
      return std::optional<UniqueFd>();
    }
    const std::string name(leaf_name(entry.path));
    int fd = ::openat(*parent, name.c_str(), O_RDWR | O_NOFOLLOW | OPEN_WITHOUT_WAITING);
    if (fd < 0) {
      return std::optional<UniqueFd>();
    }
    UniqueFd file(fd);
    auto status = stat_fd(file.get());
    if (!status) {
      return fail(status.error());
    }
    const auto size = static_cast<std::uint64_t>(status->st_size);
    if (!S_ISREG(status->st_mode) || status->st_nlink != 1 || size < least_bytes ||
        size > entry.size) {
      return std::optional<UniqueFd>();
    }
    return std::optional<UniqueFd>(std::move(file));
  }

  Status set_mode(int fd, const PackageEntry& entry) const {
    if (::fchmod(fd, entry.executable ? 0755 : 0644) != 0) {
      return fail(system_error().context("Set file mode"));
    }
    return {};
  }

  // Keeps a file an earlier run finished when it is intact.
  Result<bool> keep_finished(const PackageEntry& entry) {
    auto existing = open_existing_output(entry, entry.size);
    if (!existing) {
      return fail(existing.error());
    }
    if (!existing->has_value()) {
      return false;
    }
    const int fd = (*existing)->get();
    auto digest = sha256_range(fd, 0, entry.size);
    if (!digest || *digest != entry.sha256) {
      return false;
    }
    if (auto moded = set_mode(fd, entry); !moded) {
      return fail(moded.error());
    }
    return true;
  }

  Status build_copy(const PackageEntry& entry) {
    auto source = open_file_beneath(folders_.old.get(), entry.source_path);
    if (!source) {
      return fail(std::move(source.error()).context("Open old file"));
    }
    auto source_status = stat_fd(source->get());
    if (!source_status) {
      return fail(source_status.error());
    }
    if (static_cast<std::uint64_t>(source_status->st_size) != entry.source_size) {
      return fail(fmt::format("The old file {} is not the one this patch was made from",
                              entry.source_path));
    }
    auto output = create_output(entry);
    if (!output) {
      return fail(output.error());
    }
    std::vector<std::uint8_t> buffer(COPY_BUFFER_BYTES);
    Sha256 hasher;
    std::uint64_t copied = 0;
    while (true) {
      auto got = read_some(source->get(), buffer);
      if (!got) {
        return fail(std::move(got.error()).context("Read old file"));
      }
      if (*got == 0) {
        break;
      }
      const auto chunk = std::span(buffer.data(), *got);
      hasher.update(chunk);
      if (auto put = write_all(output->get(), chunk); !put) {
        return fail(std::move(put.error()).context("Write output file"));
      }
      copied += *got;
    }
    if (copied != entry.size || hasher.finish() != entry.sha256) {
      return fail(fmt::format("The old file {} is not the one this patch was made from",
                              entry.source_path));
    }
    return set_mode(output->get(), entry);
  }

  // Continues the entry an earlier run was building frame by frame. False when what it left
  // cannot be trusted and the file has to be made from the start.
  Result<bool> resume_frames(std::uint32_t i) {
    const PackageEntry& entry = package_.index.entries[i];
    auto existing = open_existing_output(entry, checkpoint_.partial_bytes);
    if (!existing) {
      return fail(existing.error());
    }
    if (!existing->has_value() || checkpoint_.partial_frames >= entry.frame_count ||
        checkpoint_.partial_bytes > entry.size) {
      log(fmt::format("The partly built {} cannot be continued: making it again", entry.path));
      return false;
    }
    Sha256 hasher;
    constexpr std::uint64_t CHUNK_BYTES = 1 << 20;
    std::vector<std::uint8_t> buffer(CHUNK_BYTES);
    for (std::uint64_t at = 0; at < checkpoint_.partial_bytes; at += CHUNK_BYTES) {
      auto chunk = std::span(buffer.data(), static_cast<std::size_t>(std::min(
                                                CHUNK_BYTES, checkpoint_.partial_bytes - at)));
      if (auto read = read_exact_at((*existing)->get(), at, chunk, "Output file is truncated");
          !read) {
        return fail(read.error());
      }
      hasher.update(chunk);
    }
    if (hasher.copy().finish() != checkpoint_.partial_sha256) {
      log(fmt::format("The partly built {} has changed: making it again", entry.path));
      return false;
    }
    log(fmt::format("[{}/{}] continuing {} at frame {} of {}", i + 1, report_.files, entry.path,
                    checkpoint_.partial_frames + 1, entry.frame_count));
    UniqueFd output = std::move(**existing);
    if (auto built = build_frames(i, checkpoint_.partial_frames, &output, std::move(hasher));
        !built) {
      return fail(built.error());
    }
    return true;
  }

  Status build_frames(std::uint32_t i, std::uint32_t first_frame, UniqueFd* continued,
                      Sha256 hasher = Sha256()) {
    const PackageEntry& entry = package_.index.entries[i];
    UniqueFd source;
    if (entry.method == EntryMethod::Delta) {
      auto opened = open_file_beneath(folders_.old.get(), entry.source_path);
      if (!opened) {
        return fail(std::move(opened.error()).context("Open old file"));
      }
      auto status = stat_fd(opened->get());
      if (!status) {
        return fail(status.error());
      }
      if (static_cast<std::uint64_t>(status->st_size) != entry.source_size) {
        return fail(fmt::format("The old file {} is not the one this patch was made from",
                                entry.source_path));
      }
      source = std::move(*opened);
    }
    UniqueFd output;
    if (continued != nullptr) {
      output = std::move(*continued);
    } else {
      auto created = create_output(entry);
      if (!created) {
        return fail(created.error());
      }
      output = std::move(*created);
    }
    const auto frames = package_.index.frames_of(entry);
    std::uint64_t data_offset = OpenPackage::data_start() + entry.data_offset;
    std::uint64_t output_offset = 0;
    for (std::uint32_t f = 0; f < first_frame; ++f) {
      data_offset += frames[f].data_bytes;
      output_offset += frames[f].output_bytes;
    }
    // Frames are decoded into two buffers in turn: while one frame is written out on a thread of
    // its own, the next is decoded. The record naming a frame finished is written once its write
    // is done.
    std::optional<FrameWrite> writing;
    auto finish_write = [&]() -> Status {
      if (!writing) {
        return {};
      }
      FrameWrite done = std::move(*writing);
      writing.reset();
      if (Status put = done.result.get(); !put) {
        return put;
      }
      if (done.frame + 1 < frames.size() && i >= checkpoint_.done_entries) {
        return record_partial_entry(entry, i, done);
      }
      return {};
    };
    const bool frame_digests = package_.header.format_version >= 2;
    const bool aligned_runs = entry.method == EntryMethod::Delta &&
                              delta_frames_have_aligned_runs(package_.header.format_version);
    for (std::uint32_t f = first_frame; f < frames.size(); ++f) {
      const Frame& frame = frames[f];
      FileMapping window;
      if (entry.method == EntryMethod::Delta) {
        auto mapped =
            FileMapping::map(source.get(), frame.dictionary_offset, frame.dictionary_bytes);
        if (!mapped) {
          return fail(std::move(mapped.error()).context("Map old file"));
        }
        window = std::move(*mapped);
      }
      const auto target =
          std::span(frame_buffers_[f % 2].get(), static_cast<std::size_t>(frame.output_bytes));
      if (auto decoded = decoder_.decode(
              package_.fd.get(), data_offset, frame.data_bytes, target, window.bytes(), hasher,
              frame_digests ? &frame.data_sha256 : nullptr, aligned_runs);
          !decoded) {
        return decoded;
      }
      if (auto finished = finish_write(); !finished) {
        return finished;
      }
      output_offset += frame.output_bytes;
      writing = FrameWrite{
          std::async(std::launch::async, [fd = output.get(), at = output_offset - target.size(),
                                          target] { return write_frame(fd, at, target); }),
          f, output_offset, hasher.copy()};
      data_offset += frame.data_bytes;
    }
    if (auto finished = finish_write(); !finished) {
      return finished;
    }
    if (hasher.finish() != entry.sha256) {
      return fail(entry.method == EntryMethod::Delta
                      ? fmt::format("The result does not match the signature file; is the old "
                                    "file {} the one this patch was made from?",
                                    entry.source_path)
                      : std::string("The result does not match the signature file"));
    }
    return set_mode(output.get(), entry);
  }

  // Records the end, checks that the output folder holds nothing but the target tree, and
  // flushes it to the disk.
  Status finish() {
    if (checkpoint_.done_entries < report_.files || checkpoint_.partial_frames != 0) {
      if (auto recorded = record_done(report_.files); !recorded) {
        return recorded;
      }
    }
    std::unordered_set<std::string_view> expected;
    expected.reserve(package_.index.entries.size());
    for (const auto& entry : package_.index.entries) {
      expected.insert(entry.path);
    }
    auto walked = walk_tree(
        folders_.output.get(), [&](const std::string& relative, const struct stat&) -> Status {
          if (is_launcher_name(relative.substr(0, relative.find('/')))) {
            return {};
          }
          if (!expected.contains(relative)) {
            return fail(fmt::format("Unexpected file in the output folder: {}", relative));
          }
          return {};
        });
    if (!walked) {
      return fail(std::move(walked.error()).context("Check output folder"));
    }
    // What was removed from the output folder goes for good too: every folder of the tree is
    // flushed (a removed entry's nearest remaining folder is one of them).
    if (::syncfs(folders_.output.get()) != 0) {
      return fail(system_error().context("Flush output folder"));
    }
    if (!flush_each_file_) {
      return {};
    }
    std::set<std::string_view> folders;
    for (const auto& entry : package_.index.entries) {
      add_folders_of(entry.path, folders);
    }
    folders.insert(std::string_view());
    return flush_folders(folders);
  }

  OpenPackage package_;
  Digest signature_sha256_;
  Folders folders_;
  const ApplyOptions& options_;
  ParentFolders output_parents_;
  FrameDecoder decoder_;
  std::vector<FrameDecoder> decoders_;  // one for each thread that decodes ahead
  // Frames of a file are decoded into these in turn; the second is used by files of several frames.
  std::array<std::unique_ptr<std::uint8_t[]>, 2> frame_buffers_;
  Checkpoint checkpoint_;
  ApplyReport report_;
  std::uint32_t files_since_checkpoint_ = 0;
  std::uint64_t bytes_since_checkpoint_ = 0;
  std::vector<std::uint32_t> unflushed_entries_;  // finished since the output was last flushed
  bool flush_each_file_ = true;                   // syncfs alone does not make the output durable
};

}  // namespace

Result<ApplyReport> apply_package(const ApplyPaths& paths, const ApplyOptions& options) {
  auto package = open_package(paths.package);
  if (!package) {
    return fail(
        std::move(package.error()).context(fmt::format("Read package {}", paths.package.string())));
  }
  auto signature = check_signature(paths.signature, package->index);
  if (!signature) {
    return fail(std::move(signature.error())
                    .context(fmt::format("Read signature file {}", paths.signature.string())));
  }
  auto folders = open_folders(paths);
  if (!folders) {
    return fail(folders.error());
  }
  Applier applier(std::move(*package), *signature, std::move(*folders), options);
  return applier.run();
}

}  // namespace brimhold::engine
