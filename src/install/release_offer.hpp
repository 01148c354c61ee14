#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "install/installation_state.hpp"
#include "release/release.hpp"

namespace brimhold {

// The main action offered for an installation once a check has ended, before any pending pause
// or failure is taken into account.
enum class OfferedAction : std::uint8_t {
  // No release is known and nothing usable is installed.
  CheckAgain,
  // No release is known; the installed version can still be played.
  PlayInstalledVersion,
  Repair,
  Install,
  Update,
  Play,
};

// How the installation stands against the newest release, as the idle status line says it.
enum class Readiness : std::uint8_t {
  ReleaseUnknown,
  NeedsRepair,
  NotInstalled,
  UpdateAvailable,
  UpToDate,
};

// What the launcher shows and offers for `installation` and the newest known release. The
// window and brimhold-cli both take their idle screen from here.
struct ReleaseOffer {
  OfferedAction action;
  // The primary button's label for `action`.
  std::string action_label;
  // Installing, updating and repairing are held back while an error is shown.
  bool action_needs_no_error = false;
  Readiness readiness;
  // The status line for `readiness`.
  std::string status;
  // "{size} download" when nothing is installed and a release is known.
  std::optional<std::string> download_line;
  // The three information cells: installed version, newest version, game size.
  std::string installed;
  std::string latest;
  std::string game_size;
};

// A release is known and its version text differs from the installed one (versions are never
// ordered: any other text is an update).
bool update_available(const InstallationState& installation, const std::optional<Release>& latest);

ReleaseOffer release_offer(const InstallationState& installation,
                           const std::optional<Release>& latest);

}  // namespace brimhold
