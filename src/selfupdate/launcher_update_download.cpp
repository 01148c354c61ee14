#include "selfupdate/launcher_update_download.hpp"

#include "net/artifact_download.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/folder_lock.hpp"
#include "release/artifact.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;

constexpr const char* MISMATCH_TEXT =
    "The downloaded launcher file does not match its signed digest";

Result<platform::FolderLock> lock_update_folder(const fs::path& folder) {
  if (auto refused = refuse_links_in_path(folder); !refused) {
    return fail(std::move(refused.error()));
  }
  if (auto made = platform::make_directories(folder); !made) {
    return fail(std::move(made.error()).context("Create the launcher's download folder"));
  }
  auto lock = platform::lock_folder_now(folder);
  if (!lock) {
    return fail(std::move(lock.error()).context("Lock the launcher's download folder"));
  }
  if (!*lock) {
    return fail("Another Brimhold Launcher is updating itself");
  }
  return std::move(**lock);
}

}  // namespace

Status check_launcher_file(const fs::path& path, const LauncherFile& file) {
  auto attributes = platform::attributes_without_following(path);
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if (!*attributes || (*attributes)->size != file.bytes) {
    return fail(MISMATCH_TEXT);
  }
  auto digest = sha256_file(path);
  if (!digest) {
    return fail(std::move(digest.error()));
  }
  if (*digest != file.sha256) {
    return fail(MISMATCH_TEXT);
  }
  return {};
}

Result<fs::path> download_launcher_update(const LauncherUpdateContext& context,
                                          const LauncherUpdate& update, const ProgressSink& sink) {
  auto lock = lock_update_folder(context.update_folder());
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  const Artifact artifact = update.file.artifact();
  const fs::path named = context.update_folder() / artifact_file_name(artifact);
  if (auto refused = refuse_links_in_path(named); !refused) {
    return fail(std::move(refused.error()));
  }
  if (check_launcher_file(named, update.file)) {
    return named;
  }
  auto verified = download_artifact(context, artifact, sink);
  if (!verified) {
    return fail(std::move(verified.error()));
  }
  if (auto moved = platform::move_replacing(*verified, named); !moved) {
    return fail(std::move(moved.error()).context("Keep the downloaded launcher file"));
  }
  return named;
}

}  // namespace brimhold
