#include "engine/apply/entry_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_status.hpp"

namespace brimhold::engine {
namespace {

constexpr std::size_t COPY_BUFFER_BYTES = 1 << 20;
// Frames at least this large are sent towards the disk as soon as they are written, while the
// next one is decoded; smaller ones wait for the flush before the next checkpoint, which writes
// many small files far more cheaply in one go.
constexpr std::uint64_t EARLY_WRITEBACK_BYTES = 1 << 20;

// A frame of a file being written on a thread of its own.
struct FrameWrite {
  std::future<Status> result;
  FrameWritten written;
};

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

std::string not_the_source(const PackageEntry& entry) {
  return fmt::format("The old file {} is not the one this patch was made from", entry.source_path);
}

}  // namespace

EntryBuilder::EntryBuilder(const OpenPackage& package, const platform::Folder& old,
                           OutputFiles& outputs, Log log)
    : package_(package), old_(old), outputs_(outputs), log_(std::move(log)) {
  std::uint64_t largest_frame = 0;
  for (const auto& frame : package_.index.frames) {
    largest_frame = std::max(largest_frame, frame.output_bytes);
  }
  for (auto& buffer : frame_buffers_) {
    buffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(largest_frame));
  }
}

Result<platform::File> EntryBuilder::open_old(const PackageEntry& entry) const {
  auto source = open_file_beneath(old_, entry.source_path);
  if (!source) {
    return fail(std::move(source.error()).context("Open old file"));
  }
  auto status = platform::file_status(*source);
  if (!status) {
    return fail(status.error());
  }
  if (status->size != entry.source_size) {
    return fail(not_the_source(entry));
  }
  return source;
}

Status EntryBuilder::copy(const PackageEntry& entry) {
  auto source = open_old(entry);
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
    auto opened = open_old(entry);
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
    if (done.written.frame + 1 < frames.size()) {
      return record(i, done.written);
    }
    return {};
  };
  const bool frame_digests = package_.header.format_version >= 2;
  const bool aligned_runs = entry.method == EntryMethod::Delta &&
                            delta_frames_have_aligned_runs(package_.header.format_version);
  for (std::uint32_t f = first_frame; f < frames.size(); ++f) {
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
    const auto target =
        std::span(frame_buffers_[f % 2].get(), static_cast<std::size_t>(frame.output_bytes));
    if (auto decoded =
            decoder_.decode(package_.file, data_offset, frame.data_bytes, target, window.bytes(),
                            hasher, frame_digests ? &frame.data_sha256 : nullptr, aligned_runs);
        !decoded) {
      return decoded;
    }
    if (auto finished = finish_write(); !finished) {
      return finished;
    }
    output_offset += frame.output_bytes;
    writing = FrameWrite{
        std::async(std::launch::async, [&output, at = output_offset - target.size(),
                                        target] { return write_frame(output, at, target); }),
        FrameWritten{f, output_offset, hasher.copy()}};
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
  return OutputFiles::set_mode(output, entry);
}

}  // namespace brimhold::engine
