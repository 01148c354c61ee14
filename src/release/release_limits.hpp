#pragma once

#include <cstdint>
#include <string_view>

namespace brimhold {

// What a signed release may hold; equal values are accepted unless said otherwise.
inline constexpr std::uint64_t MAX_RELEASE_METADATA_BYTES = 2'097'152;
inline constexpr std::uint64_t MAX_RELEASE_PAYLOAD_BYTES = 1'500'000;
inline constexpr std::uint32_t RELEASE_SCHEMA_VERSION = 1;
inline constexpr std::string_view RELEASE_CHANNEL = "playtest";
inline constexpr std::uint32_t MIN_PROTOCOL_VERSION = 39;
inline constexpr std::uint32_t MAX_PROTOCOL_VERSION = 43;
inline constexpr std::uint64_t MAX_VALIDITY_SECONDS = 10'368'000;
// How far the release's publication may lie ahead of the clock.
inline constexpr std::uint64_t CLOCK_SKEW_SECONDS = 600;
inline constexpr std::size_t MAX_PATCHES = 32;
// At least one file.
inline constexpr std::size_t MAX_RELEASE_FILES = 100'000;
// Each game file (0 allowed) and each artifact (at least 1 byte).
inline constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{1} << 36;
// The sum of all game file sizes; at least 1.
inline constexpr std::uint64_t MAX_INSTALLED_BYTES = std::uint64_t{1} << 38;
inline constexpr std::string_view ARTIFACT_DIRECTORY_PREFIX = "/downloads/launcher-content/";
// Listed at the top level of the files, in any letter case.
inline constexpr std::string_view GAME_EXECUTABLE_NAME = "brimhold.exe";
inline constexpr std::string_view FULL_PACKAGE_NAME = "full.pwr";
inline constexpr std::string_view FULL_SIGNATURE_NAME = "full.pwr.sig";

}  // namespace brimhold
