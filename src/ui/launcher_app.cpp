/*
 * Holds the launcher screen's state and turns clicks and worker messages into phase changes. A
 * click sets the phase and starts a service, which reports back through the message channel;
 * frame_step drains that channel once per frame and the matching apply overload updates the state.
 * Installs also get a progress channel and a pause flag shared with the worker. Closing during an
 * install goes through the exit prompt, and exit_check lets the window close once the operation
 * has ended.
 */
#include "ui/launcher_app.hpp"

#include <atomic>
#include <memory>
#include <system_error>
#include <type_traits>

#include "ui/screen_model.hpp"

namespace brimhold::ui {

namespace {

PauseFlag new_pause_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace

// Delegates so that both ends of one channel can be moved into their members from a single pair.
LauncherApp::LauncherApp(LauncherServices& services,
                         std::optional<std::filesystem::path> install_directory,
                         std::optional<std::string> preferences_error,
                         std::uint32_t download_limit_mib)
    : LauncherApp(services, std::move(install_directory), std::move(preferences_error),
                  download_limit_mib, Channel<WorkerMessage>::make()) {}

LauncherApp::LauncherApp(LauncherServices& services,
                         std::optional<std::filesystem::path> install_directory,
                         std::optional<std::string> preferences_error,
                         std::uint32_t download_limit_mib,
                         std::pair<MessageSender, Channel<WorkerMessage>::Receiver> channel)
    : services_(services),
      install_directory_(std::move(install_directory)),
      error_(std::move(preferences_error)),
      download_limit_mib_(download_limit_mib),
      pause_requested_(new_pause_flag()),
      message_sender_(std::move(channel.first)),
      message_receiver_(std::move(channel.second)) {
  // Hands over the stored limit before any operation can start; otherwise the first one would run
  // without it.
  services_.set_download_limit(download_limit_mib_);
}

bool LauncherApp::update_available() const {
  return brimhold::update_available(installation_, latest_);
}

bool LauncherApp::download_active() const {
  return busy_with_installation() && !pause_requested() && progress_ &&
         progress_->stage == ProgressStage::Downloading;
}

// Progress is drained before messages because OperationFinished drops the progress receiver, and
// updates still queued would be lost with it.
FrameRequests LauncherApp::frame_step(bool close_requested) {
  FrameRequests requests;
  if (progress_receiver_) {
    while (auto update = progress_receiver_->try_receive()) {
      apply_progress(*update);
    }
  }
  while (auto message = message_receiver_.try_receive()) {
    // apply_message must stay on the left: with the operands swapped, a first request to close
    // would short-circuit and the remaining messages would be taken from the channel unapplied.
    requests.close_window = apply_message(std::move(*message)) || requests.close_window;
  }
  // Tested after the messages, so an operation that ended in this frame no longer holds the window
  // open.
  if (close_requested && !close_allowed_ && busy_with_installation()) {
    requests.cancel_close = true;
    exit_prompt_open_ = true;
  }
  requests.repaint_soon = phase_ != Phase::Idle;
  return requests;
}

// Speed is measured between two samples at least SPEED_SAMPLE_SECONDS apart. If that time has
// passed, going from 4,000,000 to 10,000,000 bytes in 2 seconds gives 3,000,000 bytes per second.
// Updates that come sooner leave the sample in place, so their bytes count towards the next
// measurement.
void LauncherApp::apply_progress(const ProgressUpdate& update) {
  const Clock::time_point now = clock_();
  if (update.stage == ProgressStage::Downloading) {
    if (!speed_sample_ || update.done < speed_sample_->second) {
      // A first sample, or a download that started again from fewer bytes.
      if (speed_sample_) {
        download_speed_.reset();
      }
      speed_sample_.emplace(now, update.done);
    } else {
      // Clamped at zero so that a clock reading earlier than the sample cannot give a negative
      // time.
      const double elapsed =
          std::max(0.0, std::chrono::duration<double>(now - speed_sample_->first).count());
      if (elapsed >= SPEED_SAMPLE_SECONDS) {
        download_speed_ = static_cast<double>(update.done - speed_sample_->second) / elapsed;
        speed_sample_.emplace(now, update.done);
      }
    }
  } else {
    download_speed_.reset();
    speed_sample_.reset();
  }
  progress_ = update;
}

// Picks the apply overload by the message's type; the result is true when the window should close.
bool LauncherApp::apply_message(WorkerMessage message) {
  return std::visit([this](auto&& value) { return apply(std::move(value)); }, std::move(message));
}

// The installation and the release each arrive as a value or an error text and are handled
// separately, so one can fail while the other is used. If both fail, the release error replaces
// the first.
bool LauncherApp::apply(CheckFinished message) {
  phase_ = Phase::Idle;
  if (auto* state = std::get_if<InstallationState>(&message.installation)) {
    installation_ = std::move(*state);
  } else {
    installation_ = InstallationState{};
    error_ = std::get<std::string>(std::move(message.installation));
  }
  if (auto* release = std::get_if<Release>(&message.release)) {
    latest_ = std::move(*release);
  } else {
    // latest_ is not cleared here, so an update that check() kept can still be offered.
    error_ = "Could not check for updates. " + std::get<std::string>(message.release);
  }
  return false;
}

bool LauncherApp::apply(CheckFailed message) {
  phase_ = Phase::Idle;
  installation_ = InstallationState{};
  error_ = std::move(message.error);
  return false;
}

bool LauncherApp::apply(OperationFinished message) {
  phase_ = Phase::Idle;
  progress_receiver_.reset();
  // Success is tested before the pause flag: an operation that completes despite a late pause
  // request counts as finished. A pause or failure leaves installation_ and progress_ as they
  // were.
  if (auto* state = std::get_if<InstallationState>(&message.result)) {
    installation_ = std::move(*state);
    progress_.reset();
    paused_ = false;
    notice_ = "Game files verified.";
  } else if (pause_requested()) {
    // A pause is recognised by our own flag; the engine's pause text is not shown.
    paused_ = true;
    notice_ = "Download paused.";
  } else {
    // Remembered so that click_primary repeats the same kind of operation.
    failed_operation_ =
        operation_is_repair_ ? FailedOperation::Repair : FailedOperation::InstallOrUpdate;
    error_ = std::get<std::string>(std::move(message.result));
  }
  return exit_check();
}

bool LauncherApp::apply(GameStarted) {
  phase_ = Phase::GameRunning;
  return false;
}

bool LauncherApp::apply(GameExited message) {
  phase_ = Phase::Idle;
  if (message.error) {
    error_ = std::move(message.error);
  }
  return false;
}

bool LauncherApp::apply(FolderChosen message) {
  phase_ = Phase::Idle;
  if (message.error) {
    error_ = std::move(message.error);
    return false;
  }
  if (!message.folder) {
    return false;
  }
  // Saved before anything changes, so a failed save leaves the previous folder and its state in
  // use.
  if (auto saved = services_.save_preferences({*message.folder, download_limit_mib_}); !saved) {
    error_ = "Could not save install location. " + saved.error().message();
    return false;
  }
  install_directory_ = std::move(message.folder);
  installation_ = InstallationState{};
  // State belonging to the old folder is dropped before check() starts on the new one.
  latest_.reset();
  paused_ = false;
  progress_.reset();
  check();
  return false;
}

// True when the player chose to pause and exit, or when the operation ended with the exit prompt
// still open. close_allowed_ then lets later close requests pass frame_step.
bool LauncherApp::exit_check() {
  if (!exit_after_operation_ && !exit_prompt_open_) {
    return false;
  }
  exit_prompt_open_ = false;
  close_allowed_ = true;
  return true;
}

void LauncherApp::check() {
  if (!install_directory_) {
    return;
  }
  phase_ = Phase::Checking;
  // A release that still offers an update is kept during the check, so it survives a failed one;
  // any other is forgotten until the check reports again.
  if (latest_ && !update_available()) {
    latest_.reset();
  }
  failed_operation_ = FailedOperation::None;
  error_.reset();
  notice_.reset();
  services_.start_check(*install_directory_, message_sender_);
}

void LauncherApp::install(bool repair) {
  if (!install_directory_ || !latest_) {
    return;
  }
  phase_ = repair ? Phase::Repairing : Phase::Installing;
  error_.reset();
  notice_.reset();
  paused_ = false;
  failed_operation_ = FailedOperation::None;
  operation_is_repair_ = repair;
  progress_.reset();
  download_speed_.reset();
  speed_sample_.reset();
  // A new flag for each operation: reusing one already set would make the new operation look
  // paused from the start.
  pause_requested_ = new_pause_flag();
  auto [sender, receiver] = Channel<ProgressUpdate>::make();
  progress_receiver_.emplace(std::move(receiver));
  // Started last, once the phase, flag and progress receiver describe the new operation.
  services_.start_install(*install_directory_, *latest_, repair,
                          ProgressSink(std::move(sender), pause_requested_), message_sender_);
}

void LauncherApp::launch() {
  if (!install_directory_) {
    return;
  }
  phase_ = Phase::Starting;
  if (latest_) {
    // Without a known release the failed check's error stays visible while playing.
    error_.reset();
    notice_.reset();
  }
  services_.start_play(*install_directory_, message_sender_);
}

void LauncherApp::choose_folder() {
  if (phase_ != Phase::Idle) {
    return;
  }
  phase_ = Phase::ChoosingFolder;
  services_.start_choose_folder(install_directory_, message_sender_);
}

void LauncherApp::click_primary() {
  if (!primary_button(*this).enabled) {
    return;
  }
  // A pending pause or failure is repeated; otherwise the offer decides.
  if (latest_ && paused_) {
    // Resumes with the kind that was paused, so a paused repair continues as a repair. This comes
    // before the failure test and, like it, needs a known release.
    install(operation_is_repair_);
    return;
  }
  if (latest_ && failed_operation_ != FailedOperation::None) {
    install(failed_operation_ == FailedOperation::Repair);
    return;
  }
  switch (offer().action) {
    case OfferedAction::CheckAgain:
      check();
      break;
    case OfferedAction::PlayInstalledVersion:
    case OfferedAction::Play:
      launch();
      break;
    case OfferedAction::Repair:
      install(true);
      break;
    case OfferedAction::Install:
    case OfferedAction::Update:
      install(false);
      break;
  }
}

void LauncherApp::click_pause() {
  if (auto button = pause_button(*this); button && button->enabled) {
    // Only asks for a pause; the phase changes when OperationFinished arrives. Relaxed order is
    // enough because the flag publishes no other data.
    pause_requested_->store(true, std::memory_order_relaxed);
  }
}

void LauncherApp::choose_download_limit(std::uint32_t limit_mib) {
  if (limit_mib == download_limit_mib_) {
    return;
  }
  download_limit_mib_ = limit_mib;
  services_.set_download_limit(limit_mib);
  // Preferences are saved together with a folder. Without one the limit applies at once and is
  // stored when a folder is chosen.
  if (install_directory_) {
    if (auto saved = services_.save_preferences({*install_directory_, limit_mib}); !saved) {
      error_ = "Could not save download speed limit. " + saved.error().message();
    }
  }
}

void LauncherApp::toggle_settings() {
  if (phase_ == Phase::Idle) {
    settings_open_ = !settings_open_;
  }
}

void LauncherApp::open_game_folder() {
  if (!install_directory_) {
    return;
  }
  std::error_code ignored;
  // The error_code overload returns false for a missing or unreadable path instead of throwing.
  if (!std::filesystem::is_directory(*install_directory_, ignored)) {
    error_ = "Game folder does not exist yet.";
    return;
  }
  if (auto opened = services_.open_folder(*install_directory_); !opened) {
    error_ = opened.error().message();
  }
}

void LauncherApp::verify_and_repair() {
  if (secondary_action_enabled(*this, SecondaryAction::VerifyAndRepair)) {
    install(true);
  }
}

void LauncherApp::check_for_updates() {
  if (secondary_action_enabled(*this, SecondaryAction::CheckForUpdates)) {
    check();
  }
}

// Does not close the window itself: the operation ends first, and exit_check then allows the
// close, whether it paused, finished or failed.
void LauncherApp::pause_and_exit() {
  exit_after_operation_ = true;
  pause_requested_->store(true, std::memory_order_relaxed);
  exit_prompt_open_ = false;
}

// Dismisses the prompt only; the operation carries on.
void LauncherApp::keep_open() {
  exit_prompt_open_ = false;
}

}  // namespace brimhold::ui
