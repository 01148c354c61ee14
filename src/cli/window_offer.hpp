#pragma once

#include <optional>
#include <string>

#include "install/installation_state.hpp"
#include "release/release.hpp"

namespace brimhold::cli {

// What the launcher window shows and offers once it is idle again after a check (the shared
// rule of install/release_offer.hpp, with the error the window would show).
struct WindowOffer {
  // The three information cells.
  std::string installed;
  std::string latest;
  std::string game_size;
  // The status line and, when nothing is installed and a release is known, "{size} download".
  std::string status;
  std::optional<std::string> download_line;
  // The primary button's label, and whether it can be clicked.
  std::string action;
  bool action_enabled = true;
};

// `error_shown`: the window shows an error, which disables installing, updating and repairing.
WindowOffer window_offer(const InstallationState& installation,
                         const std::optional<Release>& latest, bool error_shown);

}  // namespace brimhold::cli
