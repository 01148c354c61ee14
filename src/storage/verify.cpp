#include "storage/verify.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/attributes.hpp"
#include "release/release_files.hpp"
#include "storage/managed_files.hpp"
#include "storage/utf8_text.hpp"

namespace brimhold {
namespace {

// The one file a game folder may hold besides the release's files, at its top level.
constexpr std::string_view RECEIPT_NAME = ".launcher-receipt.json";
constexpr const char* VERIFYING_TEXT = "Verifying game files";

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
  const std::string base = (game_folder / "").native();
  for (const std::filesystem::path& path : found) {
    const std::string relative = utf8_lossy(std::string_view(path.native()).substr(base.size()));
    if (relative == RECEIPT_NAME) {
      continue;
    }
    if (!expected.contains(path_key(relative))) {
      return fail(fmt::format("Unexpected file in installation: {}", relative));
    }
  }
  return {};
}

// Phase two for one listed file: size first, then content.
Status verify_one_file(const std::filesystem::path& game_folder, const FileEntry& file,
                       const ProgressSink* sink) {
  const std::filesystem::path path = game_folder / file.path;
  if (auto refused = refuse_links_in_path(path); !refused) {
    return refused;
  }
  auto attributes = platform::attributes_following(path);
  if (!attributes) {
    return fail(
        std::move(attributes.error()).context(fmt::format("Missing game file: {}", file.path)));
  }
  if (attributes->size != file.bytes) {
    return fail(fmt::format("Game file has the wrong size: {}", file.path));
  }
  auto digest = sha256_file(path, sink);
  if (!digest) {
    return fail(std::move(digest.error()));
  }
  if (*digest != file.sha256) {
    return fail(fmt::format("Game file failed its integrity check: {}", file.path));
  }
  return {};
}

}  // namespace

Status verify_installed_files(const std::filesystem::path& game_folder,
                              std::span<const FileEntry> files, const ProgressSink* sink) {
  if (auto clean = refuse_unexpected_files(game_folder, files); !clean) {
    return clean;
  }
  std::uint64_t total = 0;
  for (const FileEntry& file : files) {
    total += file.bytes;
  }
  std::uint64_t done = 0;
  for (const FileEntry& file : files) {
    if (sink != nullptr && sink->paused()) {
      return paused();
    }
    if (auto verified = verify_one_file(game_folder, file, sink); !verified) {
      return verified;
    }
    done += file.bytes;
    if (sink != nullptr) {
      sink->report(ProgressStage::Verifying, done, total, VERIFYING_TEXT);
    }
  }
  return {};
}

}  // namespace brimhold
