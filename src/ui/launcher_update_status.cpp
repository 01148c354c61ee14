/*
 * Keeps the launcher's own update as a phase that is moved along from three sides: worker
 * messages, the game screen's phase and the footer button. `frame_step` drains progress and
 * messages, then starts, pauses or resumes a worker; `click` retries or applies; `line` turns the
 * current state into text. `running_` is kept apart from the phase because a check already runs
 * while there is nothing to show yet.
 */
#include "ui/launcher_update_status.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/path_text.hpp"
#include "support/size_text.hpp"

namespace brimhold::ui {
namespace {

// Joins several lambdas into one callable, from which `std::visit` picks by message type. A
// message type without a handler fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 16 deduces no template arguments for an aggregate without a guide.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

LauncherUpdateStatus::LauncherUpdateStatus(LauncherUpdateServices& services)
    : LauncherUpdateStatus(services, Channel<LauncherUpdateMessage>::make()) {}

// `make` yields both channel ends at once, so the public constructor delegates here to let each
// end initialise its own member.
LauncherUpdateStatus::LauncherUpdateStatus(
    LauncherUpdateServices& services,
    std::pair<LauncherUpdateSender, Channel<LauncherUpdateMessage>::Receiver> channel)
    : services_(services),
      pause_requested_(std::make_shared<std::atomic<bool>>(false)),
      message_sender_(std::move(channel.first)),
      message_receiver_(std::move(channel.second)) {}

void LauncherUpdateStatus::check() {
  // In `Ready` and `Applying` a new result would replace the update and file that the button or
  // the apply worker is concerned with.
  if (running_ || phase_ == LauncherUpdatePhase::Ready || phase_ == LauncherUpdatePhase::Applying) {
    return;
  }
  start_worker();
}

void LauncherUpdateStatus::start_worker() {
  running_ = true;
  error_.reset();
  check_error_.reset();
  progress_.reset();
  // Each worker gets a new flag; the old one may still be true from a pause and would hand this
  // worker a request meant for the last.
  pause_requested_ = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = Channel<ProgressUpdate>::make();
  progress_receiver_ = std::move(receiver);
  services_.start_check(ProgressSink(std::move(sender), pause_requested_), message_sender_);
}

bool LauncherUpdateStatus::frame_step(const LauncherApp& app) {
  // Only the newest update is kept: with 3, 5 and 9 MiB queued, the line shows 9.
  if (progress_receiver_) {
    while (auto update = progress_receiver_->try_receive()) {
      progress_ = std::move(*update);
    }
  }
  while (auto message = message_receiver_.try_receive()) {
    apply(std::move(*message));
  }
  const Phase now = app.phase();
  // Comparing with the previous frame's phase makes a game check that lasts many frames start one
  // launcher check, not one per frame.
  if (now == Phase::Checking && last_app_phase_ != Phase::Checking) {
    check();
  }
  last_app_phase_ = now;
  if (app.busy_with_installation() && running_) {
    // The game's own operation goes first; the launcher's download waits for it.
    pause_requested_->store(true, std::memory_order_relaxed);
  }
  // Messages were drained above, so a pause reported after the game went idle resumes in this same
  // frame. Resuming runs the ordinary check and download worker again; setting the phase here
  // shows the download without waiting for `LauncherUpdateFound`.
  if (phase_ == LauncherUpdatePhase::Waiting && !running_ && now == Phase::Idle) {
    phase_ = LauncherUpdatePhase::Downloading;
    start_worker();
  }
  // Reading also clears the request, so one `LauncherUpdateApplied` gives true for one frame.
  return std::exchange(close_window_, false);
}

void LauncherUpdateStatus::apply(LauncherUpdateMessage message) {
  std::visit(Overloaded{
                 [this](LauncherUpdateFound& found) {
                   version_ = std::move(found.version);
                   phase_ = LauncherUpdatePhase::Downloading;
                 },
                 [this](LauncherUpdateFinished& finished) {
                   running_ = false;
                   progress_receiver_.reset();
                   if (!finished.update) {
                     phase_ = LauncherUpdatePhase::None;
                     return;
                   }
                   version_ = finished.update->release.version;
                   update_ = std::move(finished.update);
                   file_ = std::move(finished.file);
                   phase_ = LauncherUpdatePhase::Ready;
                 },
                 [this](LauncherUpdateFailed& failed) {
                   running_ = false;
                   progress_receiver_.reset();
                   if (failed.during_check) {
                     // A launcher feed that cannot be read offers nothing; the game's screen is
                     // not disturbed by it.
                     check_error_ = std::move(failed.error);
                     phase_ = LauncherUpdatePhase::None;
                   } else {
                     error_ = std::move(failed.error);
                     phase_ = LauncherUpdatePhase::Failed;
                   }
                 },
                 [this](LauncherUpdatePaused&) {
                   running_ = false;
                   progress_receiver_.reset();
                   phase_ = LauncherUpdatePhase::Waiting;
                 },
                 [this](LauncherUpdateApplied&) { close_window_ = true; },
             },
             message);
}

void LauncherUpdateStatus::click(const LauncherApp& app) {
  // A failed apply ends up here too, so a retry goes back through the check and download instead
  // of applying `file_` again.
  if (phase_ == LauncherUpdatePhase::Failed && !running_) {
    start_worker();
    return;
  }
  if (phase_ != LauncherUpdatePhase::Ready || !update_) {
    return;
  }
  // A system package is not replaced from here: the button only shows the file. The phase stays
  // `Ready`, so it can be pressed again, even while the game is busy.
  if (services_.installation() == platform::LauncherInstallation::SystemPackage) {
    if (auto shown = services_.show_file(file_); !shown) {
      error_ = shown.error().text();
    }
    return;
  }
  // Never while the game's own operations run.
  if (app.phase() != Phase::Idle) {
    return;
  }
  // Leaving `Ready` before the worker starts makes a second click stop at the phase test above, so
  // the same file is not applied twice at once.
  phase_ = LauncherUpdatePhase::Applying;
  services_.start_apply(*update_, file_, message_sender_);
}

std::optional<LauncherUpdateLine> LauncherUpdateStatus::line(const LauncherApp& app) const {
  const std::string version = version_.value_or("");
  switch (phase_) {
    case LauncherUpdatePhase::None:
      return std::nullopt;
    case LauncherUpdatePhase::Downloading: {
      std::string text = fmt::format("Downloading launcher {}", version);
      // A zero total or another stage keeps the plain text, so no line counts towards a size of
      // zero.
      if (progress_ && progress_->stage == ProgressStage::Downloading && progress_->total != 0) {
        text += fmt::format(": {} / {}", size_text(progress_->done), size_text(progress_->total));
      } else if (progress_ && progress_->stage == ProgressStage::Verifying) {
        text = fmt::format("Checking launcher {}", version);
      }
      return LauncherUpdateLine{text, LauncherUpdateLine::Tone::Muted, "", false};
    }
    case LauncherUpdatePhase::Waiting:
      return LauncherUpdateLine{
          fmt::format("Launcher {} downloads once the game's files are done", version),
          LauncherUpdateLine::Tone::Muted, "", false};
    case LauncherUpdatePhase::Ready:
      if (services_.installation() == platform::LauncherInstallation::SystemPackage) {
        return LauncherUpdateLine{
            fmt::format("Launcher {} is ready: install {} with the system's package tool", version,
                        platform::path_text(file_)),
            LauncherUpdateLine::Tone::Success, "Show file", true};
      }
      // The button is enabled under the same condition that `click` tests, so a press that would
      // do nothing is not offered.
      return LauncherUpdateLine{fmt::format("Launcher {} is ready", version),
                                LauncherUpdateLine::Tone::Success, "Restart to update",
                                app.phase() == Phase::Idle};
    case LauncherUpdatePhase::Applying:
      return LauncherUpdateLine{fmt::format("Starting launcher {}...", version),
                                LauncherUpdateLine::Tone::Muted, "", false};
    case LauncherUpdatePhase::Failed:
      return LauncherUpdateLine{fmt::format("Launcher update failed: {}", error_.value_or("")),
                                LauncherUpdateLine::Tone::Danger, "Retry", !running_};
  }
  // The switch names each phase and has no default, which lets a compiler warn about a newly added
  // one; this return covers values outside the enum.
  return std::nullopt;
}

}  // namespace brimhold::ui
