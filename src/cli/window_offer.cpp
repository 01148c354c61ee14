#include "cli/window_offer.hpp"

#include "support/size_text.hpp"

namespace brimhold::cli {
namespace {

// An update is any release whose version text differs from the installed one.
bool update_available(const InstallationState& installation, const std::optional<Release>& latest) {
  return latest && (!installation.version || *installation.version != latest->version);
}

std::string status_text(const InstallationState& installation,
                        const std::optional<Release>& latest) {
  if (!latest) {
    return "Release information unavailable";
  }
  if (installation.needs_repair) {
    return "Game files need repair";
  }
  if (!installation.version) {
    return "Ready to install";
  }
  if (update_available(installation, latest)) {
    return "Update available";
  }
  return "Ready to play";
}

}  // namespace

WindowOffer window_offer(const InstallationState& installation,
                         const std::optional<Release>& latest, bool error_shown) {
  WindowOffer offer;
  offer.installed = installation.version        ? *installation.version
                    : installation.needs_repair ? "Repair needed"
                                                : "Not installed";
  offer.latest = latest ? latest->version : "Not checked";
  offer.game_size = latest ? size_text(latest->installed_bytes) : "-";
  offer.status = status_text(installation, latest);
  if (!installation.version && latest) {
    offer.download_line = size_text(latest->installed_bytes) + " download";
  }

  if (!latest) {
    offer.action = !installation.version || installation.needs_repair ? "Check again"
                                                                      : "Play installed version";
  } else if (installation.needs_repair) {
    offer.action = "Repair";
    offer.action_enabled = !error_shown;
  } else if (!installation.version) {
    offer.action = "Install Brimhold";
    offer.action_enabled = !error_shown;
  } else if (update_available(installation, latest)) {
    offer.action = "Update";
    offer.action_enabled = !error_shown;
  } else {
    offer.action = "Play";
  }
  return offer;
}

}  // namespace brimhold::cli
