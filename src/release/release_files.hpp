#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// A game file path with A-Z turned into a-z and every other byte kept; two paths collide when
// their keys are equal.
std::string path_key(std::string_view path);

// The rules for a release's game files, in order: 1 to 100,000 entries; each a safe game file
// path, no two colliding, at most 64 GiB, a lowercase SHA-256 digest, the running total within
// 64 bits; no file named like a directory another file lives in; "brimhold.exe" at the top
// level; and the total between 1 and 256 GiB and equal to `installed_bytes`.
Status validate_release_files(std::span<const FileEntry> files, std::uint64_t installed_bytes);

}  // namespace brimhold
