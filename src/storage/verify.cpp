#include "storage/verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/processors.hpp"
#include "release/release_files.hpp"
#include "storage/managed_files.hpp"
#include "storage/parallel_verify.hpp"
#include "storage/utf8_text.hpp"
#include "storage/verify_game_file.hpp"
#include "storage/verify_progress.hpp"

namespace brimhold {
namespace {

// The one file a game folder may hold besides the release's files, at its top level.
constexpr std::string_view RECEIPT_NAME = ".launcher-receipt.json";
constexpr std::size_t MAX_VERIFY_WORKERS = 8;

// Phase one: every file on disk must be listed (or be the receipt). Reads no file content.
Status refuse_unexpected_files(const std::filesystem::path& game_folder,
                               std::span<const FileEntry> files) {
  if (auto refused = refuse_links_in_path(game_folder); !refused) {
    return refused;
  }
  std::vector<std::filesystem::path> found;
  if (auto collected = collect_files(game_folder, found); !collected) {
    return collected;
  }
  std::unordered_set<std::string> expected;
  expected.reserve(files.size());
  for (const FileEntry& file : files) {
    expected.insert(path_key(file.path));
  }
  // collect_files joins each name onto the folder as given, so the folder's text, with one
  // separator after it, starts every listed path.
  const std::filesystem::path::string_type base = (game_folder / "").native();
  for (const std::filesystem::path& path : found) {
    std::string relative =
        utf8_lossy(platform::path_text(std::filesystem::path(path.native().substr(base.size()))));
    // Release paths are written with "/" on every system.
    if constexpr (std::filesystem::path::preferred_separator != '/') {
      std::ranges::replace(relative, static_cast<char>(std::filesystem::path::preferred_separator),
                           '/');
    }
    if (relative == RECEIPT_NAME) {
      continue;
    }
    if (!expected.contains(path_key(relative))) {
      return fail(fmt::format("Unexpected file in installation: {}", relative));
    }
  }
  return {};
}

// Phase two on the calling thread alone.
Status verify_files_in_order(const std::filesystem::path& game_folder,
                             std::span<const FileEntry> files, const ProgressSink* sink,
                             DigestMemo* memo) {
  std::vector<std::uint8_t> buffer(HASH_BUFFER_BYTES);
  const StopCheck stop = [sink] { return sink != nullptr && sink->paused(); };
  VerifyProgress progress(files, sink);
  for (const FileEntry& file : files) {
    if (stop()) {
      return paused();
    }
    if (auto verified = verify_game_file(game_folder, file, buffer, stop, memo); !verified) {
      return verified;
    }
    progress.file_verified(file);
  }
  return {};
}

}  // namespace

Status verify_installed_files(const std::filesystem::path& game_folder,
                              std::span<const FileEntry> files, const ProgressSink* sink,
                              DigestMemo* memo) {
  return verify_installed_files_with_workers(game_folder, files, sink, default_verify_workers(),
                                             memo);
}

Status verify_installed_files_with_workers(const std::filesystem::path& game_folder,
                                           std::span<const FileEntry> files,
                                           const ProgressSink* sink, std::size_t workers,
                                           DigestMemo* memo) {
  if (auto clean = refuse_unexpected_files(game_folder, files); !clean) {
    return clean;
  }
  workers = std::min(workers, files.size());
  if (workers <= 1) {
    return verify_files_in_order(game_folder, files, sink, memo);
  }
  return verify_files_in_parallel(game_folder, files, sink, workers, memo);
}

std::size_t default_verify_workers() {
  return std::min<std::size_t>(platform::worker_count(0), MAX_VERIFY_WORKERS);
}

}  // namespace brimhold
