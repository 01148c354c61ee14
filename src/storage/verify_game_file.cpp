/*
 * Checks one file by tests that return at the first failure, so the costly hash runs only once the
 * size and permission tests have passed. A denied start and a wrong digest give the same message.
 */
#include "storage/verify_game_file.hpp"

#include <fmt/format.h>

#include "platform/attributes.hpp"
#include "platform/path_text.hpp"
#include "platform/permissions.hpp"
#include "storage/game_executable_name.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

std::string integrity_failure(const FileEntry& file) {
  return fmt::format("Game file failed its integrity check: {}", file.path);
}

}  // namespace

Status verify_game_file(const std::filesystem::path& game_folder, const FileEntry& file,
                        std::span<std::uint8_t> buffer, const StopCheck& stop, DigestMemo* memo) {
  const std::filesystem::path path = game_folder / platform::path_from_text(file.path);
  // Comes before the lookup, permission test and hash, so none of them uses a path refused here.
  if (auto refused = refuse_links_in_path(path); !refused) {
    return refused;
  }
  auto attributes = platform::attributes_following(path);
  // The lookup's own error stays in the chain behind this message.
  if (!attributes) {
    return fail(
        std::move(attributes.error()).context(fmt::format("Missing game file: {}", file.path)));
  }
  if (attributes->size != file.bytes) {
    return fail(fmt::format("Game file has the wrong size: {}", file.path));
  }
  // A game executable that may not be started is as damaged as one with changed bytes: the
  // full package restores its permission with its content.
  if (names_game_executable(file.path)) {
    auto startable = platform::may_execute(path);
    if (!startable) {
      return fail(std::move(startable.error()));
    }
    if (!*startable) {
      return fail(integrity_failure(file));
    }
  }
  auto digest = sha256_file_until(path, buffer, stop, memo);
  // A pause also arrives here as an error and is passed on unchanged, so is_paused() still holds
  // for the caller.
  if (!digest) {
    return fail(std::move(digest.error()));
  }
  // Compared as exact text, so a difference in letter case alone fails.
  if (*digest != file.sha256) {
    return fail(integrity_failure(file));
  }
  return {};
}

}  // namespace brimhold
