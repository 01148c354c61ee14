#include "engine/apply/entry_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "engine/apply/frame_stream.hpp"
#include "engine/apply/old_files.hpp"
#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_status.hpp"
#include "platform/processors.hpp"

namespace brimhold::engine {
namespace {

constexpr std::size_t COPY_BUFFER_BYTES = 1 << 20;
// Frames at least this large are sent towards the disk as soon as they are written, while the
// next ones are decoded; smaller ones wait for the flush before the next checkpoint, which writes
// many small files far more cheaply in one go.
constexpr std::uint64_t EARLY_WRITEBACK_BYTES = 1 << 20;
// A frame that ends while the record of an earlier one is still being written gets no record of
// its own, and the frames go on: each record waits for the disk, which a busy machine makes far
// slower than the hashing. Once this many bytes of the file have passed since the last record,
// the next frame waits for it and is recorded.
constexpr std::uint64_t RECORD_AT_LEAST_EVERY_BYTES = 64ULL << 20;

// The threads that make the frames of a file: each decodes a frame and writes it out, in file
// order, while the calling thread hashes the frames, each as its bytes become final (see
// stream_frames). The hashing, which only one thread can do, sets the pace. Two threads keep it
// fed where a frame decodes faster than it hashes, as a patch's frames do; each of them also
// holds its frame's old-file window mapped, which keeps a patch at two. A full package's frames
// take longer to decode, and a third thread keeps the hashing fed where the cores allow.
constexpr unsigned DELTA_FRAME_THREADS = 2;
unsigned frame_threads() {
  return platform::worker_count(0) >= 4 ? 3 : DELTA_FRAME_THREADS;
}

// Writes a frame of a file at its offset and starts its way to the disk.
Status write_frame(platform::File& file, std::uint64_t offset,
                   std::span<const std::uint8_t> bytes) {
  if (auto put = write_all_at(file, offset, bytes); !put) {
    return fail(std::move(put.error()).context("Write output file"));
  }
  if (bytes.size() >= EARLY_WRITEBACK_BYTES) {
    file.start_writeback(offset, bytes.size());
  }
  return {};
}

}  // namespace

namespace {

// The largest frame of the files made here (a frame group is decoded on its own).
std::uint64_t largest_frame_of(const PackageIndex& index) {
  std::uint64_t largest = 1;
  for (const auto& entry : index.entries) {
    for (const auto& frame : index.frames_of(entry)) {
      largest = std::max(largest, frame.output_bytes);
    }
  }
  return largest;
}

}  // namespace

EntryBuilder::EntryBuilder(const OpenPackage& package, const platform::Folder& old,
                           OutputFiles& outputs, Log log)
    : package_(package),
      old_(old),
      outputs_(outputs),
      log_(std::move(log)),
      sharing_(old, outputs, log_),
      unchanged_(log_),
      decoders_(frame_threads()),
      largest_frame_(largest_frame_of(package.index)),
      frames_(static_cast<std::size_t>(largest_frame_)) {}

Status EntryBuilder::copy(const PackageEntry& entry) {
  auto source = open_old_file(old_, entry);
  if (!source) {
    return fail(source.error());
  }
  auto shared = sharing_.share(*source, entry);
  if (!shared) {
    return fail(std::move(shared.error()));
  }
  if (*shared) {
    return {};
  }
  auto output = outputs_.create(entry);
  if (!output) {
    return fail(output.error());
  }
  std::vector<std::uint8_t> buffer(COPY_BUFFER_BYTES);
  Sha256 hasher;
  std::uint64_t copied = 0;
  while (true) {
    auto got = source->read(buffer);
    if (!got) {
      return fail(std::move(got.error()).context("Read old file"));
    }
    if (*got == 0) {
      break;
    }
    const auto chunk = std::span(buffer.data(), *got);
    hasher.update(chunk);
    if (auto put = output->write_all(chunk); !put) {
      return fail(std::move(put.error()).context("Write output file"));
    }
    copied += *got;
  }
  if (copied != entry.size || hasher.finish() != entry.sha256) {
    return fail(not_the_source(entry));
  }
  return OutputFiles::set_mode(*output, entry);
}

Status EntryBuilder::frames(std::uint32_t i, const FrameRecorder& record) {
  return build_frames(i, 0, nullptr, Sha256(), record);
}

Status EntryBuilder::frames(std::uint32_t i, platform::File output, const FrameRecorder& record) {
  return build_frames(i, 0, &output, Sha256(), record);
}

Result<bool> EntryBuilder::resume(std::uint32_t i, const PartialFile& partial,
                                  const FrameRecorder& record) {
  const PackageEntry& entry = package_.index.entries[i];
  auto existing = outputs_.open_existing(entry, partial.bytes);
  if (!existing) {
    return fail(existing.error());
  }
  if (!existing->has_value() || partial.frames >= entry.frame_count || partial.bytes > entry.size) {
    log_(fmt::format("The partly built {} cannot be continued: making it again", entry.path));
    return false;
  }
  Sha256 hasher;
  constexpr std::uint64_t CHUNK_BYTES = 1 << 20;
  std::vector<std::uint8_t> buffer(CHUNK_BYTES);
  for (std::uint64_t at = 0; at < partial.bytes; at += CHUNK_BYTES) {
    auto chunk = std::span(buffer.data(),
                           static_cast<std::size_t>(std::min(CHUNK_BYTES, partial.bytes - at)));
    if (auto read = read_exact_at(**existing, at, chunk, "Output file is truncated"); !read) {
      return fail(read.error());
    }
    hasher.update(chunk);
  }
  if (hasher.copy().finish() != partial.sha256) {
    log_(fmt::format("The partly built {} has changed: making it again", entry.path));
    return false;
  }
  log_(fmt::format("[{}/{}] continuing {} at frame {} of {}", i + 1, package_.index.entries.size(),
                   entry.path, partial.frames + 1, entry.frame_count));
  platform::File output = std::move(**existing);
  if (auto built = build_frames(i, partial.frames, &output, std::move(hasher), record); !built) {
    return fail(built.error());
  }
  return true;
}

Status EntryBuilder::build_frames(std::uint32_t i, std::uint32_t first_frame,
                                  platform::File* continued, Sha256 hasher,
                                  const FrameRecorder& record) {
  const PackageEntry& entry = package_.index.entries[i];
  platform::File source;
  if (entry.method == EntryMethod::Delta) {
    auto opened = open_old_file(old_, entry);
    if (!opened) {
      return fail(opened.error());
    }
    source = std::move(*opened);
  }
  platform::File output;
  if (continued != nullptr) {
    output = std::move(*continued);
  } else {
    auto created = outputs_.create(entry);
    if (!created) {
      return fail(created.error());
    }
    output = std::move(*created);
  }
  const auto frames = package_.index.frames_of(entry);
  // Where each frame's data lies in the package, and where its output goes in the file.
  std::vector<std::uint64_t> data_offsets;
  std::vector<std::uint64_t> output_offsets;
  data_offsets.reserve(frames.size());
  output_offsets.reserve(frames.size());
  std::uint64_t data_offset = OpenPackage::data_start() + entry.data_offset;
  std::uint64_t output_offset = 0;
  for (const Frame& frame : frames) {
    data_offsets.push_back(data_offset);
    output_offsets.push_back(output_offset);
    data_offset += frame.data_bytes;
    output_offset += frame.output_bytes;
  }
  // The frames are made on threads of their own (see frame_threads) and hashed here, each as
  // its bytes become final. A frame's record is written on a thread of its own once the frame is
  // hashed and written, while the next ones are hashed (see RECORD_AT_LEAST_EVERY_BYTES). The
  // last frame needs none: the file is finished with it.
  const bool frame_digests = package_.header.format_version >= 2;
  const FrameLayout layout =
      frame_layout(package_.header.format_version, entry.method == EntryMethod::Delta);
  std::future<Status> recording;
  std::uint64_t recorded_end = output_offsets.empty() ? 0 : output_offsets[first_frame];
  const auto finish_record = [&]() -> Status {
    return recording.valid() ? recording.get() : Status{};
  };
  const auto still_recording = [&] {
    return recording.valid() &&
           recording.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  };
  FrameJobs jobs;
  jobs.count = frames.size() - first_frame;
  jobs.threads = entry.method == EntryMethod::Delta ? DELTA_FRAME_THREADS
                                                    : static_cast<unsigned>(decoders_.size());
  jobs.output_bytes = [&](std::size_t job) {
    return static_cast<std::size_t>(frames[first_frame + job].output_bytes);
  };
  jobs.decode = [&](unsigned worker, std::size_t job, std::span<std::uint8_t> target,
                    const FrameDecoder::FinalBytes& final) -> Status {
    const Frame& frame = frames[first_frame + job];
    platform::FileMapping window;
    if (entry.method == EntryMethod::Delta) {
      auto mapped =
          platform::FileMapping::map(source, frame.dictionary_offset, frame.dictionary_bytes);
      if (!mapped) {
        return fail(std::move(mapped.error()).context("Map old file"));
      }
      window = std::move(*mapped);
    }
    Status decoded = decoders_[worker].decode(
        package_.file, data_offsets[first_frame + job], frame.data_bytes, target, window.bytes(),
        nullptr, frame_digests ? &frame.data_sha256 : nullptr, layout, &final);
    // Bytes that matched their digest and still do not decode against the old file were made
    // from another one.
    if (!decoded && frame_digests && entry.method == EntryMethod::Delta) {
      return fail(not_the_base(std::move(decoded.error())));
    }
    return decoded;
  };
  std::uint64_t cloned = 0;  // written to only by the frame whose turn it is to be written
  jobs.write = [&](std::size_t job, std::span<const std::uint8_t> bytes) -> Status {
    const std::uint64_t at = output_offsets[first_frame + job];
    if (entry.method != EntryMethod::Delta) {
      return write_frame(output, at, bytes);
    }
    auto written = unchanged_.put(source, entry.source_size, output, at, bytes,
                                  [&](std::uint64_t offset, std::span<const std::uint8_t> part) {
                                    return write_frame(output, offset, part);
                                  });
    if (!written) {
      return fail(std::move(written.error()));
    }
    cloned += *written;
    return {};
  };
  jobs.take = [&](std::size_t, std::span<const std::uint8_t> bytes) { hasher.update(bytes); };
  jobs.finished = [&](std::size_t job) -> Status {
    const auto f = static_cast<std::uint32_t>(first_frame + job);
    if (f + 1 == frames.size()) {
      return {};
    }
    if (still_recording() && output_offsets[f + 1] - recorded_end < RECORD_AT_LEAST_EVERY_BYTES) {
      return {};
    }
    if (Status recorded = finish_record(); !recorded) {
      return recorded;
    }
    recorded_end = output_offsets[f + 1];
    recording = std::async(
        std::launch::async,
        [&record, i, written = FrameWritten{f, output_offsets[f + 1], hasher.copy()}]() mutable {
          return record(i, written);
        });
    return {};
  };
  Status made = stream_frames(frames_, jobs);
  if (Status recorded = finish_record(); made && !recorded) {
    made = std::move(recorded);
  }
  if (!made) {
    return made;
  }
  if (hasher.finish() != entry.sha256) {
    return fail(result_differs(entry));
  }
  if (cloned > 0) {
    log_(fmt::format("{}: {} of its {} bytes cloned from the old file", entry.path, cloned,
                     entry.size));
  }
  return OutputFiles::set_mode(output, entry);
}

}  // namespace brimhold::engine
