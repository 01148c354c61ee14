#include "context/operation_lock.hpp"

#include "platform/lock.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {

Result<OperationLock> acquire_operation_lock(const std::filesystem::path& install_root) {
  if (auto opened = open_installation(install_root, true); !opened) {
    return fail(std::move(opened.error()));
  }

  const std::filesystem::path lock_path = install_root / LOCK_FILE_NAME;
  if (auto refused = refuse_links_in_path(lock_path); !refused) {
    return fail(std::move(refused.error()));
  }
  // Created empty the first time and never written: only the lock on the open file counts.
  auto file = platform::open_or_create(lock_path);
  if (!file) {
    return fail(std::move(file.error()));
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
