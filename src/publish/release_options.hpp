#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pack/package_writer.hpp"

namespace brimhold::publish {

// An older version and the folder holding its game files, from "--patch-from OLDVERSION=OLDDIR".
struct PatchSource {
  std::string version;
  std::filesystem::path folder;
};

// Everything the release command was asked to do.
struct ReleaseRequest {
  std::filesystem::path key_file;
  std::string version;
  std::uint64_t sequence = 0;
  std::filesystem::path game_folder;
  std::vector<PatchSource> patch_sources;
  std::uint64_t valid_days = 0;
  std::uint32_t protocol_version = 0;
  std::filesystem::path content_root;
  // The zstd level of the full package.
  int compression_level = engine::DEFAULT_COMPRESSION_LEVEL;
  // The package format of the full package and the patches: the newest, or an older one that
  // older update engines read.
  std::uint32_t package_format = engine::PACKAGE_FORMAT_VERSION;
  // How hard the patches' deltas are worked for: fast, or smaller patches made slowly.
  engine::PatchEffort patch_effort = engine::PatchEffort::Fast;
};

inline constexpr std::uint64_t DEFAULT_VALID_DAYS = 30;
inline constexpr std::uint64_t MAX_VALID_DAYS = 120;
inline constexpr std::uint64_t SECONDS_PER_DAY = 86'400;
// The oldest launcher protocol the launcher accepts: a release needs nothing newer by default.
inline constexpr std::uint32_t DEFAULT_PROTOCOL_VERSION = 39;

// A whole number written as plain decimal digits (no sign, no spaces) within 64 bits.
std::optional<std::uint64_t> parse_whole_number(std::string_view text);

// "OLDVERSION=OLDDIR": split at the first "="; the version must pass the release version rules
// and the folder must not be empty.
std::optional<PatchSource> parse_patch_source(std::string_view text);

// The file name of the patch from `from_version`: "from-<from_version>.pwr".
std::string patch_file_name(std::string_view from_version);

}  // namespace brimhold::publish
