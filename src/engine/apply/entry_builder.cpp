#include "engine/apply/entry_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "engine/apply/frame_turns.hpp"
#include "engine/apply/old_files.hpp"
#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/parallel_jobs.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_status.hpp"

namespace brimhold::engine {
namespace {

constexpr std::size_t COPY_BUFFER_BYTES = 1 << 20;
// Frames at least this large are sent towards the disk as soon as they are written, while the
// next one is decoded; smaller ones wait for the flush before the next checkpoint, which writes
// many small files far more cheaply in one go.
constexpr std::uint64_t EARLY_WRITEBACK_BYTES = 1 << 20;

// The threads that make the frames of a file. Each decodes a frame on its own; then, in file
// order, it starts the frame's write (on a thread of its own, after the write of the frame
// before) and hashes the frame into the file's digest while it is written. The hashing, which
// only one thread at a time can do, sets the pace: while one thread hashes, the others decode
// the next frames. Two keep it going where decoding a frame takes less time than hashing it, as
// for a patch's frames; each of those threads also holds its frame's old-file window mapped,
// which keeps a patch at two. A full package's frames take longer to decode, and a third thread
// keeps the hashing fed where the cores allow.
constexpr unsigned DELTA_FRAME_THREADS = 2;
unsigned frame_threads() {
  return std::thread::hardware_concurrency() >= 4 ? 3 : DELTA_FRAME_THREADS;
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
      decoders_(frame_threads()),
      largest_frame_(largest_frame_of(package.index)),
      frames_(static_cast<std::size_t>(largest_frame_)) {}

Status EntryBuilder::copy(const PackageEntry& entry) {
  auto source = open_old_file(old_, entry);
  if (!source) {
    return fail(source.error());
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
  // The frames are made on threads of their own (see frame_threads); here their records are
  // written in order, each once its frame is hashed and written. The last frame needs none: the
  // file is finished with it.
  const unsigned threads = entry.method == EntryMethod::Delta
                               ? DELTA_FRAME_THREADS
                               : static_cast<unsigned>(decoders_.size());
  FrameTurns hash_turns(first_frame);
  std::shared_future<Status> last_write;  // of the latest frame whose turn has come
  const bool frame_digests = package_.header.format_version >= 2;
  const FrameLayout layout =
      frame_layout(package_.header.format_version, entry.method == EntryMethod::Delta);
  const auto decode_frame = [&](unsigned worker, std::uint32_t f) -> Result<FramePool::Buffer> {
    const Frame& frame = frames[f];
    platform::FileMapping window;
    if (entry.method == EntryMethod::Delta) {
      auto mapped =
          platform::FileMapping::map(source, frame.dictionary_offset, frame.dictionary_bytes);
      if (!mapped) {
        return fail(std::move(mapped.error()).context("Map old file"));
      }
      window = std::move(*mapped);
    }
    FramePool::Buffer buffer = frames_.take();
    const auto target = std::span(buffer.get(), static_cast<std::size_t>(frame.output_bytes));
    if (auto decoded = decoders_[worker].decode(
            package_.file, data_offsets[f], frame.data_bytes, target, window.bytes(), nullptr,
            frame_digests ? &frame.data_sha256 : nullptr, layout);
        !decoded) {
      return fail(decoded.error());
    }
    return buffer;
  };
  const auto make = [&](unsigned worker, std::size_t job) -> Result<FrameWritten> {
    const std::uint32_t f = first_frame + static_cast<std::uint32_t>(job);
    auto buffer = decode_frame(worker, f);
    std::shared_future<Status> write;
    FrameWritten written{f, 0, Sha256()};
    {
      const FrameTurns::Turn turn(hash_turns, f);
      if (!buffer) {
        return fail(std::move(buffer.error()));
      }
      const auto bytes = std::span<const std::uint8_t>(
          buffer->get(), static_cast<std::size_t>(frames[f].output_bytes));
      write = std::async(std::launch::async,
                         [&output, at = output_offsets[f], bytes,
                          before = std::move(last_write)]() -> Status {
                           if (before.valid()) {
                             if (const Status& earlier = before.get(); !earlier) {
                               return earlier;
                             }
                           }
                           return write_frame(output, at, bytes);
                         })
                  .share();
      last_write = write;
      hasher.update(bytes);
      written.end = output_offsets[f] + bytes.size();
      written.hash = hasher.copy();
    }
    if (const Status& put = write.get(); !put) {
      return fail(put.error());
    }
    return written;
  };
  const auto record_frame = [&](std::size_t, FrameWritten written) -> Status {
    return written.frame + 1 < frames.size() ? record(i, written) : Status{};
  };
  Status made = run_ordered<FrameWritten>(
      // A frame per thread is in hand, and one more may wait for its record.
      frames.size() - first_frame, threads, (threads + 1) * largest_frame_,
      [&](std::size_t job) { return frames[first_frame + job].output_bytes; }, make, record_frame);
  if (!made) {
    return made;
  }
  if (hasher.finish() != entry.sha256) {
    return fail(result_differs(entry));
  }
  return OutputFiles::set_mode(output, entry);
}

}  // namespace brimhold::engine
