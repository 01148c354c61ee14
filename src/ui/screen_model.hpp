#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/progress.hpp"
#include "support/size_text.hpp"
#include "ui/palette.hpp"

namespace brimhold::ui {

class LauncherApp;

// The stroke icons the screen draws, by their names in the icon set.
enum class Icon : std::uint8_t { Play, Download, Wrench, RefreshCw, Folder, Pause, Settings };
inline constexpr std::size_t ICON_COUNT = 7;
const char* icon_name(Icon icon);

struct StatusLine {
  std::string text;
  Rgb colour;
  // With a progress bar below (a running install, update or repair, or a paused one).
  bool progress_variant = false;
  // "{} download" under the plain variant when nothing is installed and a release is known.
  std::optional<std::string> download_line;
};

struct Button {
  std::string label;
  Icon icon;
  bool enabled = false;
  bool operator==(const Button&) const = default;
};

enum class SecondaryAction : std::uint8_t {
  Settings,
  OpenGameFolder,
  VerifyAndRepair,
  CheckForUpdates
};
// Right to left, as the button row places them.
inline constexpr std::array<SecondaryAction, 4> SECONDARY_ACTIONS{
    SecondaryAction::Settings, SecondaryAction::OpenGameFolder, SecondaryAction::VerifyAndRepair,
    SecondaryAction::CheckForUpdates};

struct InformationCell {
  std::string caption;
  std::string value;
};

// What the status area shows when no error is present.
StatusLine status_line(const LauncherApp& app);
Button primary_button(const LauncherApp& app);
// The pause button; absent outside an install, update or repair. Its label is its tooltip.
std::optional<Button> pause_button(const LauncherApp& app);
// The icon button of a secondary action; its label is its tooltip.
Button secondary_action(const LauncherApp& app, SecondaryAction action);
bool secondary_action_enabled(const LauncherApp& app, SecondaryAction action);
std::array<InformationCell, 3> information_cells(const LauncherApp& app);

// The settings window's "Download speed limit" choices in mebibytes per second, 0 for "Off".
inline constexpr std::array<std::uint32_t, 7> DOWNLOAD_LIMIT_CHOICES{0, 1, 2, 5, 10, 20, 50};
// "Off", or "5 MiB/s".
std::string download_limit_label(std::uint32_t limit_mib);

// "{speed}/s  |  {remaining}" for a download of `progress` at `speed` bytes per second; empty
// without a usable speed; only the speed when the download's total is unknown. With a download
// speed limit of `limit` bytes per second (0 for none), the limit stands after the speed while
// the stage downloads: "4.9 MiB/s  |  5.0 MiB/s limit  |  2m remaining", and alone before a
// speed is known.
std::string speed_text(std::optional<double> speed, const ProgressUpdate& progress,
                       std::uint64_t limit = 0);

}  // namespace brimhold::ui
