#include "engine/apply/apply_folders.hpp"

#include <fmt/format.h>

#include <utility>

#include "engine/files/safe_tree.hpp"
#include "platform/lock.hpp"
#include "platform/path_text.hpp"

namespace brimhold::engine {
namespace {

// The file in the checkpoint folder an engine holds locked while it works there.
constexpr const char* LOCK_NAME = "engine.lock";

// Holds the checkpoint folder for this engine alone until it exits: a second engine (one the
// launcher starts again while an earlier one still runs) must not build the same files at once.
Result<platform::File> lock_checkpoint_folder(const platform::Folder& staging,
                                              const std::filesystem::path& path) {
  auto file = staging.open_or_create_file(LOCK_NAME);
  if (!file) {
    return fail(std::move(file.error()).context("Lock checkpoint folder"));
  }
  if (auto locked = platform::lock_exclusive_now(*file); !locked) {
    return fail(fmt::format("Another update engine is working in the checkpoint folder {}",
                            platform::path_text(path)));
  }
  return file;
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
