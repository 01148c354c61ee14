#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/package_reader.hpp"
#include "platform/file_identity.hpp"
#include "support/error.hpp"

namespace brimhold::engine::testing {

// Deterministic incompressible bytes.
std::string noise(std::size_t bytes, std::uint64_t seed);
// Deterministic text-like bytes that compress well.
std::string text(std::size_t bytes, std::uint64_t seed);
// `code` relinked: every third 4-byte field of [from, to) moved up by 0x40, as address fields are
// when the code they point into moves.
std::string relinked(std::string code, std::size_t from, std::size_t to);

struct FileSpec {
  std::string path;
  std::string content;
  bool executable = false;
};

// Creates `root` (and parents) holding exactly these files.
void make_tree(const std::filesystem::path& root, const std::vector<FileSpec>& files);

// Whether the file system keeps execute permissions (engines apply the ones a package records
// only there). Where it does not, a tree read back and a tree expected both say "not
// executable" throughout.
inline constexpr bool FILES_HAVE_EXECUTE_BITS = BRIMHOLD_FILES_HAVE_EXECUTE_BITS;

struct FileState {
  std::string content;
  bool executable = false;
  bool operator==(const FileState&) const = default;
};
// Every file below `root` by relative path.
std::map<std::string, FileState> read_tree(const std::filesystem::path& root);
std::map<std::string, FileState> as_tree(const std::vector<FileSpec>& files);

// Which file a name leads to, to tell a kept file from one made again.
platform::FileIdentity identity_of(const std::filesystem::path& path);

// Opens a package as an apply does, with its signature file (which format 4 needs).
Result<OpenPackage> open_package_with(const std::filesystem::path& package,
                                      const std::filesystem::path& signature);

// One zstd frame as the package writer makes it, with `dictionary` as prefix when not empty;
// `compact` as in format 4 (magicless, without content checksum).
std::string zstd_frame(std::string_view content, std::string_view dictionary = {},
                       bool compact = false);

}  // namespace brimhold::engine::testing
