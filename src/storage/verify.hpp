#pragma once

#include <filesystem>
#include <span>

#include "release/release.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// Whether `game_folder` holds exactly `files` (plus its receipt), byte for byte. Fails with the
// first problem: a stray file before any content is read, then the first listed file, in the
// release's order, that is missing, of the wrong size or with the wrong digest. With a sink,
// reports "Verifying game files" after each file and stops when the player pauses.
Status verify_installed_files(const std::filesystem::path& game_folder,
                              std::span<const FileEntry> files, const ProgressSink* sink = nullptr);

}  // namespace brimhold
