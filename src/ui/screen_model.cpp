/*
 * Turns the launcher's state into the texts, icons, colours and enabled flags that the screen
 * shows. The functions take a const LauncherApp and keep nothing between calls, so an answer is
 * only as fresh as the state it was asked from. Status line and primary button both look at the
 * phase first; when idle they fall back to the release offer, unless a pause, a failure or a
 * notice has something more pressing to say. A button's label, icon and enabled flag are decided
 * together, which spares the drawing code from repeating those rules.
 */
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
  // The switch names each enumerator and has no default, so a compiler with switch warnings can
  // point out a new one. This return covers a value outside the enumeration.
  return "";
}

namespace {

// The order of the checks matters. A requested pause replaces the progress text while the
// operation is still winding down, and the paused line takes over once the phase is Idle. A paused
// launcher that is checking for a release gets nothing here, so that status_line can show the
// check.
std::optional<StatusLine> progress_status(const LauncherApp& app) {
  if (app.busy_with_installation() && app.pause_requested()) {
    return StatusLine{"Pausing download...", TEXT, true, std::nullopt};
  }
  if (app.paused() && app.phase() == Phase::Idle) {
    return StatusLine{"Download paused", TEXT, true, std::nullopt};
  }
  if (app.busy_with_installation()) {
    // An operation that has not reported progress yet still needs a text above its bar.
    return StatusLine{app.progress() ? app.progress()->text : "Preparing game files...", TEXT, true,
                      std::nullopt};
  }
  return std::nullopt;
}

StatusLine plain(std::string text, Rgb colour) {
  return StatusLine{std::move(text), colour, false, std::nullopt};
}

Rgb readiness_colour(Readiness readiness) {
  switch (readiness) {
    case Readiness::ReleaseUnknown:
      return TEXT_MUTED;
    case Readiness::NeedsRepair:
    case Readiness::UpdateAvailable:
      return ACCENT;
    case Readiness::NotInstalled:
      return TEXT;
    case Readiness::UpToDate:
      return SUCCESS;
  }
  return TEXT;
}

Icon action_icon(OfferedAction action) {
  switch (action) {
    case OfferedAction::CheckAgain:
      return Icon::RefreshCw;
    case OfferedAction::Repair:
      return Icon::Wrench;
    case OfferedAction::Install:
    case OfferedAction::Update:
      return Icon::Download;
    case OfferedAction::PlayInstalledVersion:
    case OfferedAction::Play:
      return Icon::Play;
  }
  return Icon::Play;
}

// The phase's text outranks a notice, and a notice outranks the offer's status. Only the offer's
// status is coloured by readiness.
StatusLine plain_status(const LauncherApp& app, const ReleaseOffer& offer) {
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
  // Idle has no text of its own, so the notice or the offer speaks for it.
  if (app.notice()) {
    return plain(*app.notice(), SUCCESS);
  }
  return plain(offer.status, readiness_colour(offer.readiness));
}

// A paused download comes before a failed operation, so with both present the button says
// "Resume". Neither can be carried out without a known release, hence the shared `latest`
// condition.
Button idle_primary_button(const LauncherApp& app) {
  const bool latest = app.latest().has_value();
  if (app.paused()) {
    return {"Resume", Icon::Download, latest};
  }
  if (app.failed_operation() != FailedOperation::None) {
    return {"Retry", Icon::Download, latest};
  }
  ReleaseOffer offer = app.offer();
  bool enabled = true;
  // The error condition is tested first and replaces the folder condition: an offer that needs no
  // error is not also checked for a folder. Any other action apart from CheckAgain stays enabled.
  if (offer.action_needs_no_error) {
    enabled = !app.error().has_value();
  } else if (offer.action == OfferedAction::CheckAgain) {
    enabled = app.install_directory().has_value();
  }
  // Moving the label out leaves offer.action untouched, so it can still be read for the icon.
  return {std::move(offer.action_label), action_icon(offer.action), enabled};
}

}  // namespace

StatusLine status_line(const LauncherApp& app) {
  if (auto progress = progress_status(app)) {
    return *std::move(progress);
  }
  ReleaseOffer offer = app.offer();
  StatusLine line = plain_status(app, offer);
  // Set last, after plain_status has read the offer. It is added whatever the phase, so a
  // "Checking release..." line can carry it too, while a progress line returned above cannot.
  line.download_line = std::move(offer.download_line);
  return line;
}

// Only the idle phase can give an enabled button. In the other phases the label tells what is
// going on and the button cannot be clicked; repairing shares "Updating..." with installing.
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
  // Pausing is possible only in the downloading stage. Before the first progress report, or after
  // a pause has been requested, the button is there but disabled.
  const bool downloading = app.progress() && app.progress()->stage == ProgressStage::Downloading;
  return Button{"Pause download", Icon::Pause, !app.pause_requested() && downloading};
}

bool secondary_action_enabled(const LauncherApp& app, SecondaryAction action) {
  const bool idle = app.phase() == Phase::Idle;
  switch (action) {
    case SecondaryAction::Settings:
      return idle;
    case SecondaryAction::OpenGameFolder:
      // Needs no idle phase: the folder can be opened while the game runs or an install is under
      // way.
      return app.install_directory().has_value();
    case SecondaryAction::VerifyAndRepair:
      // An installation marked for repair counts even when its version is unknown. The latest
      // release must be known as well.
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
  ReleaseOffer offer = app.offer();
  return {{
      {"INSTALLED", std::move(offer.installed)},
      {"LATEST", std::move(offer.latest)},
      {"GAME SIZE", std::move(offer.game_size)},
  }};
}

namespace {

// Expects a value of at least 0 that is not NaN, which speed_text makes sure of. Converting a
// double too large for the integer type is undefined, so the limit is tested before the cast. It
// is 2^64 itself because 2^64 - 1 has no exact double.
std::uint64_t whole_bytes(double value) {
  // Values at or beyond 2^64 become the largest count.
  constexpr double LIMIT = 18446744073709551616.0;
  return value >= LIMIT ? std::numeric_limits<std::uint64_t>::max()
                        : static_cast<std::uint64_t>(value);
}

}  // namespace

std::string download_limit_label(std::uint32_t limit_mib) {
  return limit_mib == 0 ? "Off" : std::to_string(limit_mib) + " MiB/s";
}

// Builds the text from left to right and stops at the first part that cannot be known: speed, then
// limit, then remaining time.
std::string speed_text(std::optional<double> speed, const ProgressUpdate& progress,
                       std::uint64_t limit) {
  const std::string limit_part = limit != 0 && progress.stage == ProgressStage::Downloading
                                     ? speed_limit_text(limit)
                                     : std::string();
  // Written as a negated comparison so that NaN, which fails every ordered comparison, also counts
  // as no speed. A speed of 0.5 does too, which leaves the limit alone or an empty text.
  if (!speed || !(*speed >= 1)) {
    return limit_part;
  }
  std::string text = size_text(whole_bytes(*speed)) + "/s";
  if (!limit_part.empty()) {
    text += "  |  " + limit_part;
  }
  if (progress.total == 0) {
    // An unknown total has no remaining time.
    return text;
  }
  // The counts are unsigned, so 120 done of 100 would wrap to a huge remainder without this test;
  // it gives 0 instead. With 40 done of 100, 60 are left.
  const std::uint64_t left = progress.total > progress.done ? progress.total - progress.done : 0;
  return text + "  |  " + remaining_text(left, speed);
}

}  // namespace brimhold::ui
