#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brimhold {

// What is installed in a game folder.
struct InstallationState {
  // Absent when nothing (readable) is installed.
  std::optional<std::string> version;
  // 0 when `version` is absent.
  std::uint64_t installed_bytes = 0;
  // The game tree exists but its receipt cannot be read; only with an absent `version`.
  bool needs_repair = false;
  bool operator==(const InstallationState&) const = default;
};

}  // namespace brimhold
