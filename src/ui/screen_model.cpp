#include "ui/screen_model.hpp"

#include <limits>

#include <fmt/format.h>

#include "ui/launcher_app.hpp"

namespace brimhold::ui {

const char* icon_name(Icon icon) {
  switch (icon) {
    case Icon::Play:
      return "play";
    case Icon::Download:
      return "download";
    case Icon::Wrench:
      return "wrench";
    case Icon::RefreshCw:
      return "refresh-cw";
    case Icon::Folder:
      return "folder";
    case Icon::Pause:
      return "pause";
    case Icon::Settings:
      return "settings";
  }
  return "";
}

namespace {

std::optional<StatusLine> progress_status(const LauncherApp& app) {
  if (app.busy_with_installation() && app.pause_requested()) {
    return StatusLine{"Pausing download...", TEXT, true, std::nullopt};
  }
  if (app.paused()) {
    return StatusLine{"Download paused", TEXT, true, std::nullopt};
  }
  if (app.busy_with_installation()) {
    return StatusLine{app.progress() ? app.progress()->text : "Preparing game files...", TEXT, true,
                      std::nullopt};
  }
  return std::nullopt;
}

StatusLine plain(std::string text, Rgb colour) {
  return StatusLine{std::move(text), colour, false, std::nullopt};
}

StatusLine plain_status(const LauncherApp& app) {
  const InstallationState& installed = app.installation();
  switch (app.phase()) {
    case Phase::Checking:
      return plain("Checking release...", TEXT_MUTED);
    case Phase::Starting:
      return plain("Starting Brimhold...", TEXT_MUTED);
    case Phase::GameRunning:
      return plain("Brimhold is running", SUCCESS);
    case Phase::ChoosingFolder:
      return plain("Choosing install location...", TEXT_MUTED);
    default:
      break;
  }
  if (app.notice()) {
    return plain(*app.notice(), SUCCESS);
  }
  if (!app.latest()) {
    return plain("Release information unavailable", TEXT_MUTED);
  }
  if (installed.needs_repair) {
    return plain("Game files need repair", ACCENT);
  }
  if (!installed.version) {
    return plain("Ready to install", TEXT);
  }
  if (app.update_available()) {
    return plain("Update available", ACCENT);
  }
  return plain("Ready to play", SUCCESS);
}

Button idle_primary_button(const LauncherApp& app) {
  const InstallationState& installed = app.installation();
  const bool latest = app.latest().has_value();
  const bool no_error = !app.error().has_value();
  if (app.paused()) {
    return {"Resume", Icon::Download, latest};
  }
  if (app.failed_operation() != FailedOperation::None) {
    return {"Retry", Icon::Download, latest};
  }
  if (latest) {
    if (installed.needs_repair) {
      return {"Repair", Icon::Wrench, no_error};
    }
    if (!installed.version) {
      return {"Install Brimhold", Icon::Download, no_error};
    }
    if (app.update_available()) {
      return {"Update", Icon::Download, no_error};
    }
    return {"Play", Icon::Play, true};
  }
  if (!installed.version || installed.needs_repair) {
    return {"Check again", Icon::RefreshCw, app.install_directory().has_value()};
  }
  return {"Play installed version", Icon::Play, true};
}

}  // namespace

StatusLine status_line(const LauncherApp& app) {
  if (auto progress = progress_status(app)) {
    return *std::move(progress);
  }
  StatusLine line = plain_status(app);
  if (!app.installation().version && app.latest()) {
    line.download_line = size_text(app.latest()->installed_bytes) + " download";
  }
  return line;
}

Button primary_button(const LauncherApp& app) {
  switch (app.phase()) {
    case Phase::Idle:
      return idle_primary_button(app);
    case Phase::Checking:
      return {"Checking...", Icon::RefreshCw, false};
    case Phase::Installing:
    case Phase::Repairing:
      return {"Updating...", Icon::Download, false};
    case Phase::Starting:
      return {"Starting...", Icon::Play, false};
    case Phase::GameRunning:
      return {"Game running", Icon::Play, false};
    case Phase::ChoosingFolder:
      return {"Choose folder...", Icon::Folder, false};
  }
  return {"", Icon::Play, false};
}

std::optional<Button> pause_button(const LauncherApp& app) {
  if (!app.busy_with_installation()) {
    return std::nullopt;
  }
  const bool downloading = app.progress() && app.progress()->stage == ProgressStage::Downloading;
  return Button{"Pause download", Icon::Pause, !app.pause_requested() && downloading};
}

bool secondary_action_enabled(const LauncherApp& app, SecondaryAction action) {
  const bool idle = app.phase() == Phase::Idle;
  switch (action) {
    case SecondaryAction::Settings:
      return idle;
    case SecondaryAction::OpenGameFolder:
      return app.install_directory().has_value();
    case SecondaryAction::VerifyAndRepair:
      return idle && (app.installation().version || app.installation().needs_repair) &&
             app.latest();
    case SecondaryAction::CheckForUpdates:
      return idle && app.install_directory().has_value();
  }
  return false;
}

Button secondary_action(const LauncherApp& app, SecondaryAction action) {
  const bool enabled = secondary_action_enabled(app, action);
  switch (action) {
    case SecondaryAction::Settings:
      return {"Settings", Icon::Settings, enabled};
    case SecondaryAction::OpenGameFolder:
      return {"Open game folder", Icon::Folder, enabled};
    case SecondaryAction::VerifyAndRepair:
      return {"Verify and repair game files", Icon::Wrench, enabled};
    case SecondaryAction::CheckForUpdates:
      return {"Check for updates", Icon::RefreshCw, enabled};
  }
  return {"", Icon::Settings, false};
}

std::array<InformationCell, 3> information_cells(const LauncherApp& app) {
  const InstallationState& installed = app.installation();
  std::string installed_text = installed.version
                                   ? *installed.version
                                   : (installed.needs_repair ? "Repair needed" : "Not installed");
  const auto& latest = app.latest();
  return {{
      {"INSTALLED", std::move(installed_text)},
      {"LATEST", latest ? latest->version : "Not checked"},
      {"GAME SIZE", latest ? size_text(latest->installed_bytes) : "-"},
  }};
}

namespace {

std::uint64_t whole_bytes(double value) {
  // Values at or beyond 2^64 become the largest count.
  constexpr double LIMIT = 18446744073709551616.0;
  return value >= LIMIT ? std::numeric_limits<std::uint64_t>::max()
                        : static_cast<std::uint64_t>(value);
}

}  // namespace

std::string speed_text(std::optional<double> speed, const ProgressUpdate& progress) {
  if (!speed || !(*speed >= 1)) {
    return {};
  }
  const std::string speed_part = size_text(whole_bytes(*speed)) + "/s";
  if (progress.total == 0) {
    // An unknown total has no remaining time.
    return speed_part;
  }
  const std::uint64_t left = progress.total > progress.done ? progress.total - progress.done : 0;
  return speed_part + "  |  " + remaining_text(left, speed);
}

}  // namespace brimhold::ui
