/*
 * Turns each job into a frame's compressed bytes and its index record, on several workers at once.
 * make() sends a group to compress_group, tries take_over when the plan has an earlier entry, and
 * otherwise has compress open, read and encode the file. Encoders and input buffers belong to one
 * worker each; what workers share is the FileSources of a plan, opened under a once flag and
 * released by an atomic count. Bytes that could not be checked here travel with the frame for the
 * caller to check.
 */
#include "engine/pack/frame_maker.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <tuple>

#include "engine/delta/delta_window.hpp"
#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_status.hpp"

namespace brimhold::engine {

// What the frames of one file read, opened by the first worker that needs it.
struct FrameMaker::FileSources {
  // Frames of one file may reach several workers together: one opens the files while the others
  // wait. The outcome stays in `opened`, so a failure is reported to every later frame of the file
  // and not tried again.
  std::once_flag once;
  Status opened;
  platform::File input;
  platform::File old_file;
  std::optional<DeltaWindowFinder> windows;
  // Counts frames taken over as well as compressed ones, or the files would stay open after the
  // last.
  std::atomic<std::uint64_t> frames_left = 0;
};

namespace {

// Rounds up, as the last frame may be short: 10 bytes in frames of 4 give (10 + 3) / 4 = 3. An
// empty file has none. `frame_bytes` must not be zero.
std::uint64_t frame_count(std::uint64_t size, std::uint64_t frame_bytes) {
  return (size + frame_bytes - 1) / frame_bytes;
}

// Whether the open file still has the stamp its tree file was found settled with.
bool keeps_settled_stamp(const platform::File& file, const TreeFile& target) {
  if (!target.settled) {
    return false;
  }
  // This has to run after the bytes were read, so that a change during the read shows in the
  // stamp. A status that cannot be read counts as a change.
  auto status = platform::file_status(file);
  return status && stamp_of(*status) == *target.settled;
}

// Whether the whole file's bytes, just read from the open file, are the ones the tree lists: the
// file kept the stamp it was found settled with, or else the bytes have its digest.
bool is_listed_content(const platform::File& file, const TreeFile& target,
                       std::span<const std::uint8_t> bytes) {
  // The stamp comes first because it costs one status call; the bytes are hashed only when it does
  // not settle the matter.
  return keeps_settled_stamp(file, target) || sha256(bytes) == target.sha256;
}

}  // namespace

FrameMaker::FrameMaker(const PackageOptions& options, const std::vector<Plan>& plans,
                       const platform::Folder& new_root, const platform::Folder* old_root,
                       const EarlierPackage* earlier, unsigned workers)
    : options_(options),
      plans_(plans),
      new_root_(new_root),
      old_root_(old_root),
      earlier_(earlier),
      sources_(plans.size()) {
  for (std::size_t p = 0; p < plans.size(); ++p) {
    // Held by pointer because a once flag and an atomic cannot be moved, and so that one plan's
    // sources can be freed while the others stay in use.
    sources_[p] = std::make_unique<FileSources>();
    sources_[p]->frames_left = frame_count(plans[p].target->size, options_.frame_bytes);
  }
  // Both vectors get their full size here and are then indexed by worker without a lock, so they
  // must not grow later.
  inputs_.resize(workers);
  encoders_.reserve(workers);
  for (unsigned worker = 0; worker < workers; ++worker) {
    encoders_.emplace_back(options_.compression_level, options_.patch_effort,
                           is_compact_format(options_.format_version));
  }
}

// Defined here because deleting a FileSources needs its complete type, which the header only
// declares.
FrameMaker::~FrameMaker() = default;

Result<MadeFrame> FrameMaker::make(unsigned worker, const FrameJob& job) {
  const Plan& plan = plans_[job.plan];
  MadeFrame made;
  made.frame.output_bytes = job.bytes;
  // A group never touches sources_: compress_group opens and closes its members' files itself, so
  // no frame_done() follows.
  if (!job.members.empty()) {
    if (auto made_here = compress_group(worker, job, made); !made_here) {
      return fail(std::move(made_here.error()));
    }
    return made;
  }
  // False from take_over means damaged bytes, and the frame is then compressed like any other.
  // Only a failed read ends the job.
  if (plan.earlier != nullptr) {
    if (auto taken = take_over(plan, job, made); !taken) {
      return fail(std::move(taken.error()));
    } else if (*taken) {
      frame_done(job.plan);
      return made;
    }
  }
  auto made_here = compress(worker, plan, job, made);
  if (!made_here) {
    return fail(std::move(made_here.error()).context(fmt::format("Package {}", plan.target->path)));
  }
  // Counted only now because compress() works through a reference into sources_, which the last
  // count destroys. A failed frame is not counted, so its files stay open until the FrameMaker
  // goes.
  frame_done(job.plan);
  return made;
}

Result<Digest> FrameMaker::digest_of_input(std::size_t plan) const {
  const TreeFile& target = *plans_[plan].target;
  // Opens the file again, as its sources may already have been released. Just the listed size is
  // hashed, whatever the file has grown to.
  auto input = open_file_beneath(new_root_, target.path);
  if (!input) {
    return fail(input.error());
  }
  return sha256_range(*input, 0, target.size);
}

void FrameMaker::frame_done(std::size_t plan) {
  // fetch_sub returns the count from before, so for three frames the calls see 3, 2 and 1, and
  // exactly one worker releases the sources.
  if (sources_[plan]->frames_left.fetch_sub(1) == 1) {
    sources_[plan].reset();
  }
}

// The earlier package's frame, when its bytes still have their recorded digest.
Result<bool> FrameMaker::take_over(const Plan& plan, const FrameJob& job, MadeFrame& made) {
  // The job's number counts within the file and the index's across the package: with first_frame
  // 40, the file's frame 2 is number 42.
  const std::size_t frame = plan.earlier->first_frame + job.frame;
  auto intact = read_earlier_frame(*earlier_, frame, made.data);
  if (!intact || !*intact) {
    return intact;
  }
  made.frame = earlier_->package.index.frames[frame];
  // Formats before 2 carry no frame digests, so the one copied with the record is cleared.
  if (options_.format_version < 2) {
    made.frame.data_sha256 = Digest{};
  }
  made.taken_over = true;
  return true;
}

Status FrameMaker::compress(unsigned worker, const Plan& plan, const FrameJob& job,
                            MadeFrame& made) {
  FileSources& sources = *sources_[job.plan];
  std::call_once(sources.once, [&] { sources.opened = open_sources(plan, sources); });
  if (!sources.opened) {
    return sources.opened;
  }
  if (auto read = read_frame(worker, plan, job, sources, made); !read) {
    return read;
  }
  // Follows where read_frame left the bytes: checked ones are in the worker's buffer, unchecked
  // ones in the frame.
  std::vector<std::uint8_t>& input = made.checked ? inputs_[worker] : made.input;
  platform::FileMapping window;
  if (plan.method == EntryMethod::Delta) {
    // The window's place is recorded in the frame, since decompressing needs the same bytes as
    // prefix.
    std::tie(made.frame.dictionary_offset, made.frame.dictionary_bytes) =
        sources.windows->window_for(input, job.start, plan.target->size);
    auto mapped = platform::FileMapping::map(sources.old_file, made.frame.dictionary_offset,
                                             made.frame.dictionary_bytes);
    if (!mapped) {
      return fail(mapped.error());
    }
    // Moved out of this block so that the mapping lasts until the encoder has read it.
    window = std::move(*mapped);
  }
  FrameEncoder& encoder = encoders_[worker];
  // Set for every frame, as a worker's encoder goes from one plan to another and their levels may
  // differ.
  encoder.set_level(plan.level);
  Status encoded =
      plan.method == EntryMethod::Delta && delta_frames_have_aligned_runs(options_.format_version)
          ? encoder.encode_with_aligned_runs(input, window.bytes(), made.data)
          : encoder.encode(input, window.bytes(), made.data);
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

// Reads the frame's bytes and checks them where it can: a file read whole against its digest, a
// frame of a settled file by the file's stamp once read. Checked bytes go to the worker's own
// buffer; the others into the frame, for the writer to check in the file's order.
Status FrameMaker::read_frame(unsigned worker, const Plan& plan, const FrameJob& job,
                              FileSources& sources, MadeFrame& made) {
  const TreeFile& target = *plan.target;
  const bool whole_file = job.start == 0 && job.bytes == target.size;
  std::vector<std::uint8_t>& input = whole_file || target.settled ? inputs_[worker] : made.input;
  input.resize(job.bytes);
  if (auto read = read_exact_at(sources.input, job.start, input, "File changed while packaging");
      !read) {
    return read;
  }
  if (whole_file) {
    if (!is_listed_content(sources.input, target, input)) {
      return fail("File changed while packaging");
    }
    made.checked = true;
  } else if (&input != &made.input) {
    // A lost stamp does not prove other bytes, so the frame goes on unchecked instead of failing.
    // Its bytes are copied because the worker's buffer is overwritten by its next job.
    made.checked = keeps_settled_stamp(sources.input, target);
    if (!made.checked) {
      made.input = input;
    }
  }
  return {};
}

Status FrameMaker::compress_group(unsigned worker, const FrameJob& job, MadeFrame& made) {
  // Adds up the old files first, so that the window is allocated once at its full size. Members
  // that are not deltas add nothing to it.
  std::uint64_t window_bytes = 0;
  bool deltas = false;
  for (const std::size_t p : job.members) {
    if (plans_[p].method == EntryMethod::Delta) {
      window_bytes += plans_[p].source->size;
      deltas = true;
    }
  }
  std::vector<std::uint8_t>& input = inputs_[worker];
  input.resize(job.bytes);
  std::vector<std::uint8_t> window(window_bytes);
  // Members are laid end to end, so files of 3 and 5 bytes start at 0 and 3. The members' sizes
  // must add up to job.bytes, which sized the buffer.
  std::uint64_t input_at = 0;
  std::uint64_t window_at = 0;
  // Reads a whole file of `size` bytes into `into` at `at`; `checked`, that they are the bytes
  // the tree lists.
  const auto read_whole = [](const platform::Folder& root, const TreeFile& file,
                             std::vector<std::uint8_t>& into, std::uint64_t at,
                             bool checked) -> Status {
    auto opened = open_file_beneath(root, file.path);
    if (!opened) {
      return fail(opened.error());
    }
    // The size is compared before reading, because an exact read of the listed size would not
    // notice that the file has grown.
    auto status = platform::file_status(*opened);
    if (!status || status->size != file.size) {
      return fail("File changed while packaging");
    }
    const auto bytes = std::span(into.data() + at, static_cast<std::size_t>(file.size));
    if (auto read = read_exact_at(*opened, 0, bytes, "File changed while packaging"); !read) {
      return read;
    }
    if (checked && !is_listed_content(*opened, file, bytes)) {
      return fail("File changed while packaging");
    }
    return {};
  };
  for (const std::size_t p : job.members) {
    const Plan& plan = plans_[p];
    if (auto read = read_whole(new_root_, *plan.target, input, input_at, true); !read) {
      return fail(std::move(read.error()).context(fmt::format("Package {}", plan.target->path)));
    }
    input_at += plan.target->size;
    if (plan.method == EntryMethod::Delta) {
      if (auto read = read_whole(*old_root_, *plan.source, window, window_at, false); !read) {
        return fail(
            std::move(read.error())
                .context(fmt::format("Old file changed while packaging: {}", plan.source->path)));
      }
      window_at += plan.source->size;
    }
  }
  FrameEncoder& encoder = encoders_[worker];
  // One level serves the whole group, that of its first plan. A single delta among the members is
  // enough for the frame to use the window.
  encoder.set_level(plans_[job.plan].level);
  Status encoded = deltas ? encoder.encode_with_aligned_runs(input, window, made.data, true)
                          : encoder.encode(input, {}, made.data);
  if (!encoded) {
    return fail(std::move(encoded.error())
                    .context(fmt::format("Package {}", plans_[job.plan].target->path)));
  }
  made.data.shrink_to_fit();
  made.frame.data_bytes = made.data.size();
  // No dictionary_offset is set: this window is joined from whole files, not cut out of one.
  made.frame.dictionary_bytes = window_bytes;
  made.frame.data_sha256 = sha256(made.data);
  // read_whole has compared every member with the tree's list, so no input is handed on.
  made.checked = true;
  return {};
}

Status FrameMaker::open_sources(const Plan& plan, FileSources& sources) const {
  auto input = open_file_beneath(new_root_, plan.target->path);
  if (!input) {
    return fail(input.error());
  }
  // The jobs were cut from the listed size, so a file of another size cannot match them.
  auto status = platform::file_status(*input);
  if (!status || status->size != plan.target->size) {
    return fail("File changed while packaging");
  }
  sources.input = std::move(*input);
  if (plan.method != EntryMethod::Delta) {
    return {};
  }
  // Only delta plans get here, so old_root_ may be null when there are none.
  auto old_file = open_file_beneath(*old_root_, plan.source->path);
  if (!old_file) {
    return fail(old_file.error());
  }
  auto old_status = platform::file_status(*old_file);
  if (!old_status || old_status->size != plan.source->size) {
    return fail(fmt::format("Old file changed while packaging: {}", plan.source->path));
  }
  auto indexed =
      DeltaWindowFinder::index_old_file(*old_file, plan.source->size, options_.delta_window_bytes);
  if (!indexed) {
    return fail(std::move(indexed.error()).context(fmt::format("Read {}", plan.source->path)));
  }
  // Stored only once the index is built, and kept open because compress() maps a window of it for
  // each frame.
  sources.old_file = std::move(*old_file);
  sources.windows = std::move(*indexed);
  return {};
}

}  // namespace brimhold::engine
