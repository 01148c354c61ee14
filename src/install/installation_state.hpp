#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/launcher_context.hpp"
#include "support/error.hpp"

namespace brimhold {

// What is installed in a game folder.
struct InstallationState {
  // The installed release's version; empty when nothing is installed or the receipt of
  // `current` is missing, unreadable or not authentic.
  std::optional<std::string> version;
  // The installed release's size; 0 without a version.
  std::uint64_t installed_bytes = 0;
  // `current` is a folder whose receipt cannot be read. Only ever true without a version.
  bool needs_repair = false;

  bool operator==(const InstallationState&) const = default;
};

// Which release the receipt of `current` names. Takes no lock, runs no recovery and writes
// nothing: a missing installation root, or an empty one, holds nothing installed. While
// another operation promotes an update it may find `current` missing for a moment.
Result<InstallationState> read_installation_state(const LauncherContext& context);

}  // namespace brimhold
