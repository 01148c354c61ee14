/*
 * Finds out which frames of an earlier full package can go into a new one without compressing them
 * again. open_earlier_package reads the package and prepares a lookup by path and a table of frame
 * starts, which earlier_frames_of and the two checking functions then use. Matching a file looks
 * at the index alone, so the frames' bytes still have to be compared with their digests before
 * they are used. A package that cannot serve is logged and left aside, while a failed read after
 * that is returned as an error.
 */
#include "engine/pack/earlier_package.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "engine/files/file_io.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "support/parallel_jobs.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

// How much of the earlier package is mapped at a time to hash it whole.
constexpr std::uint64_t HASH_STEP_BYTES = 16ULL << 20;

// Maps and hashes one step at a time, so that a large package never has to be mapped whole: 40 MiB
// goes as 16, 16 and 8 MiB. An empty file maps nothing and gives the digest of no bytes.
Result<Digest> whole_file_digest(const platform::File& file) {
  auto status = platform::file_status(file);
  if (!status) {
    return fail(std::move(status.error()));
  }
  Sha256 hasher;
  const std::uint64_t size = status->size;
  for (std::uint64_t at = 0; at < size; at += HASH_STEP_BYTES) {
    auto mapped = platform::FileMapping::map(file, at, std::min(HASH_STEP_BYTES, size - at));
    if (!mapped) {
      return fail(std::move(mapped.error()));
    }
    hasher.update(mapped->bytes());
  }
  return hasher.finish();
}

}  // namespace

std::optional<EarlierPackage> open_earlier_package(const PackageOptions& options) {
  if (options.earlier_package.empty()) {
    return std::nullopt;
  }
  // Each refusal ends in nullopt rather than an error, since the earlier package only saves work.
  const auto leave_aside = [&](std::string_view why) {
    if (options.log) {
      options.log(fmt::format("Not taking frames from {}: {}",
                              platform::path_text(options.earlier_package), why));
    }
    return std::nullopt;
  };
  std::optional<SignatureFile> signature;
  if (!options.earlier_signature.empty()) {
    auto read = read_signature_file(options.earlier_signature);
    if (!read) {
      return leave_aside(read.error().text());
    }
    signature = std::move(*read);
  }
  auto opened = open_package(options.earlier_package, signature ? &*signature : nullptr);
  if (!opened) {
    return leave_aside(opened.error().text());
  }
  if (opened->header.format_version < 2) {
    return leave_aside("its format has no frame digests");
  }
  // The frames of format 4 are magicless and have no checksum: they are not those of format 2 or
  // 3, nor the reverse.
  if (is_compact_format(opened->header.format_version) !=
      is_compact_format(options.format_version)) {
    return leave_aside("its format stores frames another way");
  }
  // by_path keeps views of the entries' paths and pointers to the entries, so the package is moved
  // into the struct before the map is filled, and its entries must stay unchanged from then on.
  EarlierPackage earlier{options.earlier_package, std::move(*opened), {}, {}};
  for (const auto& entry : earlier.package.index.entries) {
    earlier.by_path.emplace(entry.path, &entry);
  }
  // Frames lie back to back, so each starts at the sum of the sizes before it: frames of 100, 50
  // and 70 bytes start at 0, 100 and 150, counted from data_start().
  std::uint64_t offset = 0;
  for (const Frame& frame : earlier.package.index.frames) {
    earlier.frame_offsets.push_back(offset);
    offset += frame.data_bytes;
  }
  return earlier;
}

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
  // A file that shares a frame with others (a patch's small files) has no frames of its own.
  if (entry.method != EntryMethod::Compressed || entry.compression_level != level ||
      entry.size != file.size || entry.sha256 != file.sha256 || entry.group != NO_GROUP) {
    return nullptr;
  }
  // The same content cut elsewhere makes other frames. With frame_bytes of 4 MiB, a file of 10 MiB
  // must have frames of 4, 4 and 2 MiB; one of another size rules the file out.
  std::uint64_t start = 0;
  for (const Frame& frame : earlier->package.index.frames_of(entry)) {
    if (frame.output_bytes != std::min(options.frame_bytes, file.size - start)) {
      return nullptr;
    }
    start += frame.output_bytes;
  }
  return &entry;
}

Result<bool> earlier_package_is_intact(const EarlierPackage& earlier,
                                       const std::optional<Digest>& package_sha256,
                                       unsigned workers) {
  const platform::File& file = earlier.package.file;
  if (package_sha256) {
    auto digest = whole_file_digest(file);
    if (!digest) {
      return fail(std::move(digest.error()).context("Read the earlier package"));
    }
    return *digest == *package_sha256;
  }
  const std::vector<Frame>& frames = earlier.package.index.frames;
  // Damage is an answer, not a failure: a mismatch gives false, and an error is kept for bytes
  // that cannot be read. The flag is only ever raised, so the order in which workers finish does
  // not matter.
  std::atomic<bool> damaged = false;
  auto checked = run_parallel(frames.size(), workers, [&](std::size_t f) -> Status {
    // Hashed straight from the file's pages: nothing is copied.
    auto mapped = platform::FileMapping::map(
        file, OpenPackage::data_start() + earlier.frame_offsets[f], frames[f].data_bytes);
    if (!mapped) {
      return fail(std::move(mapped.error()).context("Read the earlier package"));
    }
    if (sha256(mapped->bytes()) != frames[f].data_sha256) {
      damaged = true;
    }
    return {};
  });
  if (!checked) {
    return fail(std::move(checked.error()));
  }
  return !damaged;
}

Result<bool> read_earlier_frame(const EarlierPackage& earlier, std::size_t frame,
                                std::vector<std::uint8_t>& data) {
  const Frame& recorded = earlier.package.index.frames[frame];
  // The buffer takes the compressed size, not output_bytes, and the read has to fill it exactly.
  data.resize(recorded.data_bytes);
  if (auto read = read_exact_at(earlier.package.file,
                                OpenPackage::data_start() + earlier.frame_offsets[frame], data,
                                "Earlier package is truncated");
      !read) {
    return fail(std::move(read.error()).context("Read the earlier package"));
  }
  if (sha256(data) != recorded.data_sha256) {
    data.clear();
    return false;
  }
  return true;
}

}  // namespace brimhold::engine
