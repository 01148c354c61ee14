#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "release/release.hpp"
#include "storage/digest_memo.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// The installed files that hold a release's files' bytes now.
struct KeptFiles {
  // One per file of the release, in its order: the path (in the installed tree, the release's
  // "/" form) of an installed file whose size and SHA-256, computed now, are that file's; or
  // nothing when the file must be fetched.
  std::vector<std::optional<std::string>> sources;
  std::uint64_t kept_bytes = 0;
};

// Checks the installed tree `current` against the files of the release `wanted`: a file is kept
// when the installed file of the same path, or one the installed release `installed` lists under
// another path with the same size and digest (a moved file), is found now to have the wanted size
// and digest. Nothing is taken on trust: the installed release only says which files are worth
// hashing. Each installed file is read at most once (and not at all when `memo` knows it
// unchanged since this operation hashed it). Sends "Verifying game files" with the bytes
// checked after each file; a pause stops it within one chunk of a hash.
Result<KeptFiles> find_kept_files(const std::filesystem::path& current,
                                  std::span<const FileEntry> wanted,
                                  const std::optional<Release>& installed, const ProgressSink& sink,
                                  DigestMemo* memo);

}  // namespace brimhold
