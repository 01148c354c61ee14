#include "context/operation_lock.hpp"

#include <fmt/format.h>

#include "platform/lock.hpp"
#include "platform/path_text.hpp"
#include "platform/volume.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

// A folder on read-only media cannot hold the lock (its file is opened for writing): the
// failure says so before the system's reason.
Error explain_read_only(Error error, const std::filesystem::path& install_root) {
  auto read_only = platform::is_read_only_volume(install_root);
  if (read_only && *read_only) {
    return std::move(error).context(
        fmt::format("The game folder {} is on read-only media; Brimhold needs to write to it",
                    platform::path_text(install_root)));
  }
  return error;
}

}  // namespace

Result<OperationLock> acquire_operation_lock(const std::filesystem::path& install_root) {
  if (auto opened = open_installation(install_root, true); !opened) {
    return fail(explain_read_only(std::move(opened.error()), install_root));
  }

  const std::filesystem::path lock_path = install_root / LOCK_FILE_NAME;
  if (auto refused = refuse_links_in_path(lock_path); !refused) {
    return fail(std::move(refused.error()));
  }
  // Created empty the first time and never written: only the lock on the open file counts.
  auto file = platform::open_or_create(lock_path);
  if (!file) {
    return fail(explain_read_only(std::move(file.error()), install_root));
  }
  if (auto locked = platform::lock_exclusive_now(*file); !locked) {
    return fail(std::move(locked.error())
                    .context("Brimhold or another launcher operation is already running"));
  }

  // The root may have been swapped for a link between the checks above and the lock; the
  // lock is released with the file when that happened.
  if (auto refused = refuse_links_in_path(install_root); !refused) {
    return fail(std::move(refused.error()));
  }
  return OperationLock(std::move(*file));
}

}  // namespace brimhold
