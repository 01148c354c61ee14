#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/format/package_format.hpp"
#include "engine/format/signature_file.hpp"
#include "install/kept_files.hpp"
#include "net/download_context.hpp"
#include "net/signed_pieces.hpp"
#include "release/release.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold {

// A full build from the installed files: a package of format 4 made in the cache whose Copy
// entries name the installed files found intact (the engine copies them from `current`), and
// whose Compressed entries carry the frames of the other files, fetched from the release's full
// package by range requests, byte for byte. It applies with the release's signature file, which
// lists those frames with their digests; each fetched frame is checked against its digest before
// it is written, and the engine checks it again before decoding it.
struct FetchPlan {
  engine::PackageIndex index;
  std::vector<SignedPiece> pieces;  // the frames to fetch, in the package's order
  std::uint64_t fetch_bytes = 0;
};

// The plan for the release, its signature file and the kept installed files; nothing when the
// signature file lists no frames (written for an older package format) or does not describe the
// release's files and full package.
std::optional<FetchPlan> plan_fetch(const Release& release, const engine::SignatureFile& signature,
                                    const KeptFiles& kept);

// Whether fetching the plan's frames is worth it: at most half the full package.
bool worth_fetching(const FetchPlan& plan, const Release& release);

// Fetches what the plan needs into "{full sha256}.fetched" in the cache, keeping the frames an
// earlier run fetched (each checked again), and completes the package there. Returns its path;
// nothing when the server ignores ranges (the caller downloads the full package instead).
Result<std::optional<std::filesystem::path>> make_fetched_package(const DownloadContext& context,
                                                                  const Release& release,
                                                                  const FetchPlan& plan,
                                                                  const ProgressSink& sink);

}  // namespace brimhold
