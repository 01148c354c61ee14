// Fuzzes the update engine's readers. The first input byte chooses what the rest is:
//   0: a package file as given (header, size and digest checks, then the index);
//   1: a package whose header the harness makes valid for the rest: a u64 data size, then the
//      data and the index, so that every index rule is reached;
//   2: a signature file as given;
//   3: a signature file body, to which the harness appends its correct digest;
//   4: a checkpoint record as given; 5: a record body, with its digest appended;
//   6: an index read from a file through a reader whose buffer size is the next byte, so that
//      fields straddle every refill;
//   7: a delta frame with a run list: u16 output size, u16 window size, the window, then the
//      frame's data, whose digest the harness supplies, so that the run list and the zstd frames
//      are decoded; 9: the same in the compact layout of format 4 (magicless frames, LEB128 run
//      list size);
//   8: a package of format 4 and its signature file: u16 size of a signature file body (the
//      harness appends its digest), that body, a u64 data size, the data, then the decompressed
//      index after its first field, the signature file's digest, which the harness supplies; the
//      harness compresses the index and makes the header valid.
// Whatever is accepted is checked against the rules it must then satisfy; no two files of one
// tree may share a path key (they would be one file where letter case does not count).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/apply/checkpoint.hpp"
#include "engine/delta/frame_decoder.hpp"
#include "engine/format/byte_codec.hpp"
#include "engine/format/compact_index.hpp"
#include "engine/format/package_format.hpp"
#include "engine/format/package_limits.hpp"
#include "engine/format/package_reader.hpp"
#include "engine/format/signature_file.hpp"
#include "engine/format/tree_rules.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "support/sha256.hpp"

namespace {

using namespace brimhold;
using namespace brimhold::engine;

void check(bool holds) {
  if (!holds) {
    __builtin_trap();
  }
}

// An anonymous file holding `bytes`.
platform::File memory_file(std::span<const std::uint8_t> bytes) {
  platform::File file(::memfd_create("engine_fuzz", MFD_CLOEXEC));
  check(file.is_open());
  check(file.write_all(bytes).has_value());
  return file;
}

std::filesystem::path path_of(const platform::File& file) {
  return "/proc/self/fd/" + std::to_string(file.native_handle());
}

void check_index(const PackageIndex& index, std::uint64_t data_bytes) {
  check(index.entries.size() <= MAX_PACKAGE_FILES);
  check(index.frames.size() <= MAX_PACKAGE_FRAMES);
  std::unordered_set<std::string> paths;
  std::uint64_t data = 0;
  std::vector<std::uint64_t> group_output(index.groups.size());
  for (const auto& entry : index.entries) {
    check(paths.insert(path_key(entry.path)).second);
    check(entry.size <= MAX_FILE_BYTES);
    std::uint64_t produced = 0;
    for (const Frame& frame : index.frames_of(entry)) {
      check(frame.output_bytes >= 1 && frame.output_bytes <= MAX_FRAME_OUTPUT_BYTES);
      check(frame.dictionary_bytes <= MAX_DICTIONARY_BYTES);
      produced += frame.output_bytes;
      data += frame.data_bytes;
    }
    if (entry.group != NO_GROUP) {
      // A member's bytes follow the members before it in its group's frame.
      check(entry.group < index.groups.size() && entry.frame_count == 0);
      check(entry.size >= 1 && entry.size <= MAX_GROUP_MEMBER_BYTES);
      check(entry.group_offset == group_output[entry.group]);
      group_output[entry.group] += entry.size;
      continue;
    }
    check(entry.method == EntryMethod::Copy || produced == entry.size);
  }
  for (std::size_t g = 0; g < index.groups.size(); ++g) {
    const FrameGroup& group = index.groups[g];
    const Frame& frame = index.frames[group.frame];
    check(group.members >= 2 && group.first_entry < group.last_entry);
    check(frame.output_bytes == group_output[g] && frame.output_bytes <= MAX_GROUP_BYTES);
    check(frame.dictionary_bytes <= MAX_GROUP_BYTES);
    data += frame.data_bytes;
  }
  check(data == data_bytes);
}

void fuzz_package(std::span<const std::uint8_t> bytes) {
  const auto file = memory_file(bytes);
  auto package = open_package(path_of(file));
  if (package) {
    check(package->header.index_bytes <= MAX_INDEX_BYTES);
    check_index(package->index, package->header.data_bytes);
  }
}

void fuzz_valid_header_package(std::span<const std::uint8_t> rest) {
  if (rest.size() < 8) {
    return;
  }
  ByteReader sizes(rest.first(8));
  const std::uint64_t data_bytes = std::min<std::uint64_t>(sizes.u64(), rest.size() - 8);
  const auto data = rest.subspan(8, static_cast<std::size_t>(data_bytes));
  const auto index = rest.subspan(8 + static_cast<std::size_t>(data_bytes));
  const auto header = encode_package_header({data.size(), index.size(), sha256(index)});
  std::vector<std::uint8_t> package(header.begin(), header.end());
  package.insert(package.end(), data.begin(), data.end());
  package.insert(package.end(), index.begin(), index.end());
  fuzz_package(package);
}

void fuzz_compact_package(std::span<const std::uint8_t> rest) {
  if (rest.size() < 2) {
    return;
  }
  const std::size_t body_bytes =
      std::min<std::size_t>(ByteReader(rest.first(2)).u16(), rest.size() - 2);
  std::vector<std::uint8_t> signature(rest.begin() + 2, rest.begin() + 2 + body_bytes);
  const Digest body_digest = sha256(signature);
  signature.insert(signature.end(), body_digest.begin(), body_digest.end());
  const auto after = rest.subspan(2 + body_bytes);
  if (after.size() < 8) {
    return;
  }
  const std::uint64_t data_bytes =
      std::min<std::uint64_t>(ByteReader(after.first(8)).u64(), after.size() - 8);
  const auto data = after.subspan(8, static_cast<std::size_t>(data_bytes));
  const Digest signature_digest = sha256(signature);
  std::vector<std::uint8_t> decoded(signature_digest.begin(), signature_digest.end());
  const auto index_rest = after.subspan(8 + static_cast<std::size_t>(data_bytes));
  decoded.insert(decoded.end(), index_rest.begin(), index_rest.end());
  auto stored = compress_index(decoded);
  check(stored.has_value());
  const auto header = encode_package_header({data.size(), stored->size(), sha256(*stored), 4});
  std::vector<std::uint8_t> package(header.begin(), header.end());
  package.insert(package.end(), data.begin(), data.end());
  package.insert(package.end(), stored->begin(), stored->end());
  const auto signature_file = memory_file(signature);
  auto read = read_signature_file(path_of(signature_file));
  if (!read) {
    return;
  }
  const auto package_file = memory_file(package);
  auto opened = open_package(path_of(package_file), &*read);
  if (opened) {
    check_index(opened->index, opened->header.data_bytes);
    check(opened->index.entries.size() == read->entries.size());
    for (std::size_t i = 0; i < read->entries.size(); ++i) {
      check(opened->index.entries[i].path == read->entries[i].path &&
            opened->index.entries[i].sha256 == read->entries[i].sha256);
    }
  }
}

void fuzz_signature(std::span<const std::uint8_t> bytes, bool add_digest) {
  std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
  if (add_digest) {
    const Digest digest = sha256(bytes);
    file.insert(file.end(), digest.begin(), digest.end());
  }
  const auto fd = memory_file(file);
  auto entries = read_signature(fd);
  if (entries) {
    check(entries->size() <= MAX_PACKAGE_FILES);
    std::unordered_set<std::string> paths;
    for (const auto& entry : *entries) {
      check(paths.insert(path_key(entry.path)).second);
    }
  }
}

void fuzz_checkpoint(std::span<const std::uint8_t> bytes, bool add_digest) {
  static const std::filesystem::path folder = [] {
    char name[] = "/tmp/engine_fuzz.XXXXXX";
    check(::mkdtemp(name) != nullptr);
    return std::filesystem::path(name);
  }();
  std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
  if (add_digest) {
    const Digest digest = sha256(bytes);
    file.insert(file.end(), digest.begin(), digest.end());
  }
  {
    auto out = platform::create_for_writing(folder / CHECKPOINT_NAME);
    check(out.has_value());
    check(out->write_all(file).has_value());
  }
  auto dir = platform::Folder::open(folder);
  check(dir.has_value());
  auto state = read_checkpoint(*dir);
  check(state.has_value());
  if (const auto* record = std::get_if<Checkpoint>(&*state)) {
    // A record read back is written back byte for byte.
    check(write_checkpoint(*dir, *record).has_value());
    auto again = read_checkpoint(*dir);
    check(again && std::get_if<Checkpoint>(&*again) != nullptr &&
          *std::get_if<Checkpoint>(&*again) == *record);
  }
}

void fuzz_buffered_index(std::span<const std::uint8_t> rest) {
  if (rest.empty()) {
    return;
  }
  const std::size_t buffer = rest[0] + 1;
  const auto index = rest.subspan(1);
  const auto fd = memory_file(index);
  ByteReader from_file(fd, 0, index.size(), buffer);
  ByteReader from_memory(index);
  auto a = decode_package_index(from_file, 1ULL << 40, 3);
  auto b = decode_package_index(from_memory, 1ULL << 40, 3);
  // The buffer never changes what is read.
  check(a.has_value() == b.has_value());
  if (a && b) {
    check(a->entries.size() == b->entries.size() && a->frames.size() == b->frames.size());
  } else if (!a && !b) {
    check(a.error().text() == b.error().text());
  }
}

void fuzz_delta_frame(std::span<const std::uint8_t> rest, bool compact) {
  if (rest.size() < 4) {
    return;
  }
  ByteReader sizes(rest.first(4));
  const std::size_t output_bytes = std::max<std::size_t>(1, sizes.u16());
  const std::size_t window_bytes = std::min<std::size_t>(sizes.u16(), rest.size() - 4);
  const auto window = rest.subspan(4, window_bytes);
  const auto frame = rest.subspan(4 + window_bytes);
  const auto fd = memory_file(frame);
  const Digest digest = sha256(frame);
  std::vector<std::uint8_t> output(output_bytes);
  Sha256 hasher;
  static FrameDecoder decoder;
  if (decoder.decode(fd, 0, frame.size(), output, window, &hasher, &digest,
                     FrameLayout{true, compact})) {
    // What was produced is what was hashed.
    check(hasher.finish() == sha256(output));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto rest = std::span(data + 1, size - 1);
  switch (data[0] % 10) {
    case 0:
      fuzz_package(rest);
      break;
    case 1:
      fuzz_valid_header_package(rest);
      break;
    case 2:
      fuzz_signature(rest, false);
      break;
    case 3:
      fuzz_signature(rest, true);
      break;
    case 4:
      fuzz_checkpoint(rest, false);
      break;
    case 5:
      fuzz_checkpoint(rest, true);
      break;
    case 6:
      fuzz_buffered_index(rest);
      break;
    case 7:
      fuzz_delta_frame(rest, false);
      break;
    case 8:
      fuzz_compact_package(rest);
      break;
    default:
      fuzz_delta_frame(rest, true);
  }
  return 0;
}
