/*
 * Checks the installed tree against its own receipt, holding the operation lock until the hashing
 * ends.
 */
#include "install/verify_installation.hpp"

#include "context/operation_lock.hpp"
#include "install/recovery.hpp"
#include "install/trusted_records.hpp"
#include "storage/installation_layout.hpp"
#include "storage/verify.hpp"

namespace brimhold {

Status verify_installation(const LauncherContext& context, const ProgressSink& sink) {
  auto lock = acquire_operation_lock(context.install_root);
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  // Recovery can replace `current`, so the receipt is read only afterwards.
  if (auto recovered = recover_installation(context); !recovered) {
    return recovered;
  }
  const std::filesystem::path current = context.install_root / CURRENT_DIRECTORY;
  auto installed = read_receipt(context, current);
  if (!installed) {
    return fail(std::move(installed.error()));
  }
  // An empty result means `current` does not exist; a tree without its receipt has already failed
  // above.
  if (!*installed) {
    return fail("Install Brimhold before verifying its files");
  }
  return verify_installed_files(current, (*installed)->files, &sink);
}

}  // namespace brimhold
