#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "install/installation_state.hpp"
#include "install/release_offer.hpp"
#include "prefs/preferences.hpp"
#include "release/release.hpp"
#include "support/channel.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"
#include "ui/worker_message.hpp"

namespace brimhold::ui {

enum class Phase : std::uint8_t {
  Idle = 0,
  Checking = 1,
  Installing = 2,
  Repairing = 3,
  Starting = 4,
  GameRunning = 5,
  ChoosingFolder = 6,
};

// Which kind of install, update or repair failed last; "Retry" repeats it.
enum class FailedOperation : std::uint8_t { InstallOrUpdate = 0, Repair = 1, None = 2 };

using MessageSender = Channel<WorkerMessage>::Sender;
using Clock = std::chrono::steady_clock;

// What the screen state asks of the world outside it: the background workers of each action,
// the preferences store and the desktop. The window uses real threads and programs; tests
// record the calls.
class LauncherServices {
 public:
  virtual ~LauncherServices() = default;
  virtual void start_check(std::filesystem::path folder, MessageSender messages) = 0;
  virtual void start_install(std::filesystem::path folder, Release release, bool repair,
                             ProgressSink sink, MessageSender messages) = 0;
  virtual void start_play(std::filesystem::path folder, MessageSender messages) = 0;
  virtual void start_choose_folder(std::optional<std::filesystem::path> current,
                                   MessageSender messages) = 0;
  // Saves the game folder and the download speed limit in the preferences.
  virtual Status save_preferences(const LauncherPreferences& preferences) = 0;
  // The download speed limit of every operation started from now on (mebibytes per second; 0
  // for none).
  virtual void set_download_limit(std::uint32_t limit_mib) = 0;
  // Shows the folder in the system's file manager without waiting for it.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

// What one frame step asks the window to do.
struct FrameRequests {
  // Cancel this frame's close request.
  bool cancel_close = false;
  // Close the window.
  bool close_window = false;
  // Draw another frame after 100 ms even without input.
  bool repaint_soon = false;
};

inline constexpr std::chrono::milliseconds BUSY_REPAINT_INTERVAL{100};
// Download speed is measured over at least this long.
inline constexpr double SPEED_SAMPLE_SECONDS = 0.4;

// The state behind the launcher's one screen. Owned and changed by the interface thread only.
class LauncherApp {
 public:
  // `install_directory` or `preferences_error`: what loading the preferences gave, with the
  // stored download speed limit.
  LauncherApp(LauncherServices& services, std::optional<std::filesystem::path> install_directory,
              std::optional<std::string> preferences_error, std::uint32_t download_limit_mib = 0);

  // Replaces the monotonic clock the speed sampling reads.
  void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

  // Drains the progress and message channels, intercepts a close request while an install,
  // update or repair runs, and asks for the next frame while anything runs.
  FrameRequests frame_step(bool close_requested);

  // Start transitions, each followed by its worker. An action whose precondition fails does
  // nothing.
  void check();
  void install(bool repair);
  void launch();
  void choose_folder();

  // Clicks of the screen's buttons.
  void click_primary();
  void click_pause();
  void toggle_settings();
  void open_game_folder();
  void verify_and_repair();
  void check_for_updates();
  void pause_and_exit();
  void keep_open();
  void close_settings() { settings_open_ = false; }
  // The settings window's "Download speed limit": used by the next operation and saved with the
  // game folder (when there is one; otherwise it is saved with the next folder chosen).
  void choose_download_limit(std::uint32_t limit_mib);

  // A sender for the message channel, as every worker gets one.
  MessageSender message_sender() const { return message_sender_; }

  // The state, read by the drawing.
  Phase phase() const { return phase_; }
  const std::optional<std::filesystem::path>& install_directory() const {
    return install_directory_;
  }
  const InstallationState& installation() const { return installation_; }
  const std::optional<Release>& latest() const { return latest_; }
  const std::optional<ProgressUpdate>& progress() const { return progress_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool paused() const { return paused_; }
  bool operation_is_repair() const { return operation_is_repair_; }
  FailedOperation failed_operation() const { return failed_operation_; }
  bool settings_open() const { return settings_open_; }
  bool exit_prompt_open() const { return exit_prompt_open_; }
  bool exit_after_operation() const { return exit_after_operation_; }
  bool close_allowed() const { return close_allowed_; }
  std::optional<double> download_speed() const { return download_speed_; }
  std::uint32_t download_limit_mib() const { return download_limit_mib_; }
  bool pause_requested() const { return pause_requested_->load(std::memory_order_relaxed); }
  bool has_progress_receiver() const { return progress_receiver_.has_value(); }

  // `latest` is known and differs from what is installed.
  bool update_available() const;
  // What the idle screen offers for the installation and `latest`.
  ReleaseOffer offer() const { return release_offer(installation_, latest_); }
  // An install, update or repair is running.
  bool busy_with_installation() const {
    return phase_ == Phase::Installing || phase_ == Phase::Repairing;
  }
  // A download is running and no pause has been asked for yet.
  bool download_active() const;

 private:
  LauncherApp(LauncherServices& services, std::optional<std::filesystem::path> install_directory,
              std::optional<std::string> preferences_error, std::uint32_t download_limit_mib,
              std::pair<MessageSender, Channel<WorkerMessage>::Receiver> channel);
  void apply_progress(const ProgressUpdate& update);
  // Applies one worker message; true when it asks the window to close.
  bool apply_message(WorkerMessage message);
  bool apply(CheckFinished message);
  bool apply(CheckFailed message);
  bool apply(OperationFinished message);
  bool apply(GameStarted message);
  bool apply(GameExited message);
  bool apply(FolderChosen message);
  // After every finished install, update or repair: close when the user asked to.
  bool exit_check();

  LauncherServices& services_;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };

  Phase phase_ = Phase::Idle;
  std::optional<std::filesystem::path> install_directory_;
  InstallationState installation_;
  std::optional<Release> latest_;
  std::optional<ProgressUpdate> progress_;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  bool paused_ = false;
  bool operation_is_repair_ = false;
  FailedOperation failed_operation_ = FailedOperation::None;
  bool settings_open_ = false;
  bool exit_prompt_open_ = false;
  bool exit_after_operation_ = false;
  bool close_allowed_ = false;
  std::optional<double> download_speed_;
  std::uint32_t download_limit_mib_ = 0;
  std::optional<std::pair<Clock::time_point, std::uint64_t>> speed_sample_;
  PauseFlag pause_requested_;
  std::optional<Channel<ProgressUpdate>::Receiver> progress_receiver_;
  MessageSender message_sender_;
  Channel<WorkerMessage>::Receiver message_receiver_;
};

}  // namespace brimhold::ui
