/*
 * Turns the installation state and the newest known release into the action, status and texts to
 * show, without touching the disk. offered_action and readiness_of go through the same cases in
 * the same order, which keeps the button and the status line in agreement. A case added or moved
 * in one needs the same change in the other.
 */
#include "install/release_offer.hpp"

#include "support/size_text.hpp"

namespace brimhold {
namespace {

OfferedAction offered_action(const InstallationState& installation,
                             const std::optional<Release>& latest) {
  // Without a release there is nothing to install or repair from, so even a damaged installation
  // gets CheckAgain here.
  if (!latest) {
    return !installation.version || installation.needs_repair ? OfferedAction::CheckAgain
                                                              : OfferedAction::PlayInstalledVersion;
  }
  // Must come before the version test: a damaged installation has no version either and would be
  // offered as a fresh install.
  if (installation.needs_repair) {
    return OfferedAction::Repair;
  }
  // Must come before update_available, which is also true when no version is installed.
  if (!installation.version) {
    return OfferedAction::Install;
  }
  if (update_available(installation, latest)) {
    return OfferedAction::Update;
  }
  return OfferedAction::Play;
}

Readiness readiness_of(const InstallationState& installation,
                       const std::optional<Release>& latest) {
  // One status covers both actions offered without a release, CheckAgain and PlayInstalledVersion.
  if (!latest) {
    return Readiness::ReleaseUnknown;
  }
  if (installation.needs_repair) {
    return Readiness::NeedsRepair;
  }
  if (!installation.version) {
    return Readiness::NotInstalled;
  }
  if (update_available(installation, latest)) {
    return Readiness::UpdateAvailable;
  }
  return Readiness::UpToDate;
}

const char* action_label(OfferedAction action) {
  switch (action) {
    case OfferedAction::CheckAgain:
      return "Check again";
    case OfferedAction::PlayInstalledVersion:
      return "Play installed version";
    case OfferedAction::Repair:
      return "Repair";
    case OfferedAction::Install:
      return "Install Brimhold";
    case OfferedAction::Update:
      return "Update";
    case OfferedAction::Play:
      return "Play";
  }
  // The switch names every enumerator, so only a value outside them gets here.
  return "";
}

const char* readiness_text(Readiness readiness) {
  switch (readiness) {
    case Readiness::ReleaseUnknown:
      return "Release information unavailable";
    case Readiness::NeedsRepair:
      return "Game files need repair";
    case Readiness::NotInstalled:
      return "Ready to install";
    case Readiness::UpdateAvailable:
      return "Update available";
    case Readiness::UpToDate:
      return "Ready to play";
  }
  return "";
}

}  // namespace

// An empty installed version is unequal to any text, so this is true for a missing installation as
// well. With "1.10" installed and "1.9" as the newest it is true too, while equal texts give
// false.
bool update_available(const InstallationState& installation, const std::optional<Release>& latest) {
  return latest && installation.version != latest->version;
}

ReleaseOffer release_offer(const InstallationState& installation,
                           const std::optional<Release>& latest) {
  const OfferedAction action = offered_action(installation, latest);
  const Readiness readiness = readiness_of(installation, latest);
  ReleaseOffer offer{
      .action = action,
      .action_label = action_label(action),
      .action_needs_no_error = action == OfferedAction::Repair ||
                               action == OfferedAction::Install || action == OfferedAction::Update,
      .readiness = readiness,
      .status = readiness_text(readiness),
      .download_line = std::nullopt,
      .installed = installation.version        ? *installation.version
                   : installation.needs_repair ? "Repair needed"
                                               : "Not installed",
      .latest = latest ? latest->version : "Not checked",
      .game_size = latest ? size_text(latest->installed_bytes) : "-",
  };
  // An installation in need of repair has no version, so it gets this line as well. The size is
  // the same figure as in `game_size`.
  if (!installation.version && latest) {
    offer.download_line = size_text(latest->installed_bytes) + " download";
  }
  return offer;
}

}  // namespace brimhold
