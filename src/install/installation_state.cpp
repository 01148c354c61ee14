/*
 * Works out what is installed by looking at the disk, with the receipt of `current` as its only
 * source for the version and size.
 */
#include "install/installation_state.hpp"

#include "install/trusted_records.hpp"
#include "platform/attributes.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {

Result<InstallationState> read_installation_state(const LauncherContext& context) {
  if (!platform::attributes_following(context.install_root)) {
    return InstallationState{};
  }
  if (auto opened = open_installation(context.install_root, false); !opened) {
    return fail(std::move(opened.error()));
  }
  const std::filesystem::path current = context.install_root / CURRENT_DIRECTORY;
  auto receipt = read_receipt(context, current);
  if (!receipt) {
    // A receipt that fails to read means repair only if `current` is a folder; otherwise the
    // receipt's own error is passed on.
    auto kind = platform::attributes_following(current);
    if (kind && kind->kind == platform::FileKind::Directory) {
      return InstallationState{.version = std::nullopt, .installed_bytes = 0, .needs_repair = true};
    }
    return fail(std::move(receipt.error()));
  }
  // read_receipt gives an empty result only when neither the receipt nor `current` may be present.
  if (!*receipt) {
    return InstallationState{};
  }
  return InstallationState{
      .version = (*receipt)->version,
      .installed_bytes = (*receipt)->installed_bytes,
      .needs_repair = false,
  };
}

}  // namespace brimhold
