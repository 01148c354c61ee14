#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "context/launcher_context.hpp"
#include "harness/temp_dir.hpp"
#include "release/release.hpp"

namespace brimhold::testing {

// Time limits short enough that a silent server fails a test in about a second.
inline constexpr std::chrono::milliseconds SHORT_TIME_LIMIT{1'500};

// `size` bytes that differ from one position to the next, the same for the same seed.
std::string artifact_content(std::uint64_t size, std::uint32_t seed = 1);

// The artifact record for `content` served at `path`.
Artifact artifact_for(std::string_view content, std::string path);

// A launcher context whose feed lies on `base_url` ("https://127.0.0.1:PORT"), trusting the test
// CA, with the given request time limits and download speed limit (bytes per second, 0 for
// none) and the period a range request may stay below the minimum speed; the installation is
// `install_root`.
LauncherContext server_context(
    const std::string& base_url, const std::filesystem::path& install_root,
    std::chrono::milliseconds time_limit = SHORT_TIME_LIMIT, std::uint64_t download_limit = 0,
    std::chrono::seconds minimum_speed_period = RANGE_MINIMUM_SPEED_PERIOD);

// The cache file names of an artifact.
std::filesystem::path part_path(const std::filesystem::path& install_root,
                                const Artifact& artifact);
std::filesystem::path verified_path(const std::filesystem::path& install_root,
                                    const Artifact& artifact);

}  // namespace brimhold::testing
