#include "engine/apply/apply_folders.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <utility>

#include "engine/files/safe_tree.hpp"
#include "platform/lock.hpp"
#include "platform/path_text.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

// The file in the checkpoint folder an engine holds locked while it works there.
constexpr const char* LOCK_NAME = "engine.lock";
// How long a new engine waits for the lock: an engine ended with its launcher may take a moment
// to be gone (its last write to a slow disk ends first), and the next launcher starts at once.
constexpr auto LOCK_WAIT = std::chrono::seconds(3);
constexpr auto LOCK_RETRY = std::chrono::milliseconds(50);

// Holds the checkpoint folder for this engine alone until it exits: a second engine (one the
// launcher starts again while an earlier one still runs) must not build the same files at once.
Result<platform::File> lock_checkpoint_folder(const platform::Folder& staging,
                                              const std::filesystem::path& path) {
  auto file = staging.open_or_create_file(LOCK_NAME);
  if (!file) {
    return fail(std::move(file.error()).context("Lock checkpoint folder"));
  }
  const auto give_up = std::chrono::steady_clock::now() + LOCK_WAIT;
  while (!platform::lock_exclusive_now(*file)) {
    if (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(LOCK_RETRY);
      continue;
    }
    return fail(fmt::format("Another update engine is working in the checkpoint folder {}",
                            platform::path_text(path)));
  }
  return file;
}

// The full path of a folder, without dot components or a trailing separator.
std::filesystem::path full_path(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path full = std::filesystem::absolute(path, ignored).lexically_normal();
  if (full.has_parent_path() && !full.has_filename()) {
    full = full.parent_path();
  }
  return full;
}

}  // namespace

Result<ApplyFolders> open_apply_folders(const ApplyPaths& paths) {
  auto staging = open_or_create_directory(paths.staging_dir);
  if (!staging) {
    return fail(std::move(staging.error()).context("Open checkpoint folder"));
  }
  auto lock = lock_checkpoint_folder(*staging, paths.staging_dir);
  if (!lock) {
    return fail(lock.error());
  }
  auto output = open_or_create_directory(paths.output_dir);
  if (!output) {
    return fail(std::move(output.error()).context("Open output folder"));
  }
  auto old = open_directory(paths.old_dir);
  if (!old) {
    return fail(std::move(old.error()).context("Open old folder"));
  }
  ApplyFolders folders{std::move(*staging), std::move(*lock), std::move(*output), std::move(*old)};
  const std::filesystem::path output_path = full_path(paths.output_dir);
  const std::string output_text = platform::path_text(output_path);
  folders.output_path_sha256 = sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(output_text.data()), output_text.size()));
  const std::pair<const platform::Folder*, const platform::Folder*> must_not_nest[] = {
      {&folders.output, &folders.old},
      {&folders.old, &folders.output},
      {&folders.staging, &folders.output},
      {&folders.output, &folders.staging},
  };
  for (const auto& [inner, outer] : must_not_nest) {
    auto nested = inner->is_same_or_inside(*outer);
    if (!nested) {
      return fail(std::move(nested.error()).context("Inspect folders"));
    }
    if (*nested) {
      return fail(
          "The output folder must be separate from the old folder and the checkpoint folder");
    }
  }
  return folders;
}

}  // namespace brimhold::engine
