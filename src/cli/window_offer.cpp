/*
 * Reduces the shared release offer to what the window shows: the texts are moved over unchanged,
 * and the action is disabled only when it needs an error-free window while an error is shown.
 */
#include "cli/window_offer.hpp"

#include "install/release_offer.hpp"

namespace brimhold::cli {

WindowOffer window_offer(const InstallationState& installation,
                         const std::optional<Release>& latest, bool error_shown) {
  ReleaseOffer offer = release_offer(installation, latest);
  return WindowOffer{
      .installed = std::move(offer.installed),
      .latest = std::move(offer.latest),
      .game_size = std::move(offer.game_size),
      .status = std::move(offer.status),
      .download_line = std::move(offer.download_line),
      .action = std::move(offer.action_label),
      .action_enabled = !(offer.action_needs_no_error && error_shown),
  };
}

}  // namespace brimhold::cli
