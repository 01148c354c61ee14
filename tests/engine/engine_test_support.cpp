/*
 * Makes the inputs that engine tests run on and reads back what they leave. Seeded generators
 * produce file content, and a tree is written to disk from a list of specs. After an engine run
 * the folder is read into a map keyed by relative path, to be compared with a map built straight
 * from the same specs. No state is kept between calls, so equal seeds and sizes give equal
 * content. A failed identity lookup or frame encoding is thrown, while opening a package hands its
 * error back as a Result.
 */
#include "engine/engine_test_support.hpp"

#include <cstring>
#include <stdexcept>

#include "engine/delta/frame_encoder.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file_identity.hpp"

namespace brimhold::engine::testing {
namespace {

// One SplitMix64 step. The caller's state moves on by a fixed odd constant, wrapping modulo 2^64,
// so one seed gives the same sequence of numbers each time.
std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::string noise(std::size_t bytes, std::uint64_t seed) {
  std::string out(bytes, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < bytes; i += 8) {
    std::uint64_t value = next(state);
    // The last block may be short: for 10 bytes the second pass copies 10 - 8 = 2, so nothing
    // lands past the end.
    std::memcpy(out.data() + i, &value, std::min<std::size_t>(8, bytes - i));
  }
  return out;
}

std::string text(std::size_t bytes, std::uint64_t seed) {
  static const char* words[] = {"brim", "hold",  "keep",    "tower", "river", "stone",  "ember",
                                "gate", "north", "lantern", "forge", "quest", "shield", "the"};
  std::string out;
  out.reserve(bytes + 16);
  std::uint64_t state = seed;
  while (out.size() < bytes) {
    out += words[next(state) % std::size(words)];
    out += next(state) % 9 == 0 ? ".\n" : " ";
  }
  // The loop may overshoot, so the last word can be cut. One pass adds at most 7 + 2 = 9
  // characters, 8 beyond the wanted size, which fits the 16 spare bytes reserved above.
  out.resize(bytes);
  return out;
}

std::string relinked(std::string code, std::size_t from, std::size_t to) {
  // With from 0 and to 24, the fields at 0 and 12 change. The range must lie within code.
  for (std::size_t field = from; field + 4 <= to; field += 12) {
    std::uint32_t value;
    // Copied through memcpy because from need not be aligned for a 32-bit access.
    std::memcpy(&value, code.data() + field, 4);
    value += 0x40;
    std::memcpy(code.data() + field, &value, 4);
  }
  return code;
}

void make_tree(const std::filesystem::path& root, const std::vector<FileSpec>& files) {
  std::filesystem::create_directories(root);
  for (const auto& file : files) {
    brimhold::testing::write_file(root / file.path, file.content);
    std::filesystem::permissions(root / file.path, file.executable ? std::filesystem::perms(0755)
                                                                   : std::filesystem::perms(0644));
  }
}

std::map<std::string, FileState> read_tree(const std::filesystem::path& root) {
  std::map<std::string, FileState> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Folders get no entry of their own, so an empty folder does not show in a comparison.
    if (entry.is_regular_file()) {
      const auto perms = entry.status().permissions();
      tree[std::filesystem::relative(entry.path(), root).generic_string()] = {
          brimhold::testing::read_file(entry.path()),
          FILES_HAVE_EXECUTE_BITS &&
              (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none};
    }
  }
  return tree;
}

std::map<std::string, FileState> as_tree(const std::vector<FileSpec>& files) {
  std::map<std::string, FileState> tree;
  for (const auto& file : files) {
    // Masked the same way as in read_tree, so the two maps agree where execute bits are not kept.
    tree[file.path] = {file.content, FILES_HAVE_EXECUTE_BITS && file.executable};
  }
  return tree;
}

platform::FileIdentity identity_of(const std::filesystem::path& path) {
  auto identity = platform::file_identity(path);
  if (!identity || !*identity) {
    throw std::runtime_error("No identity for " + path.string());
  }
  return **identity;
}

Result<OpenPackage> open_package_with(const std::filesystem::path& package,
                                      const std::filesystem::path& signature) {
  auto read = read_signature_file(signature);
  if (!read) {
    return fail(std::move(read.error()));
  }
  return open_package(package, &*read);
}

std::string zstd_frame(std::string_view content, std::string_view dictionary, bool compact) {
  FrameEncoder encoder(3, PatchEffort::Fast, compact);
  std::vector<std::uint8_t> frame;
  auto encoded = encoder.encode(
      std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(dictionary.data()), dictionary.size()),
      frame);
  if (!encoded) {
    throw std::runtime_error(encoded.error().text());
  }
  return std::string(frame.begin(), frame.end());
}

}  // namespace brimhold::engine::testing
