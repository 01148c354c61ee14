#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/self_replace.hpp"
#include "selfupdate/launcher_update_check.hpp"
#include "support/channel.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"
#include "ui/launcher_app.hpp"

// The launcher's own update, beside the game's screen state: it checks the launcher feed when the
// window opens and with every game check, downloads a newer launcher while no install, update or
// repair runs (pausing for one and resuming after it), and once the file is checked offers a
// restart into it in one footer line.

namespace brimhold::ui {

// What the launcher update's workers post.
struct LauncherUpdateFinished {
  // A checked file of a newer launcher; absent when there is none.
  std::optional<LauncherUpdate> update;
  std::filesystem::path file;
};
struct LauncherUpdateFailed {
  std::string error;
  // The check itself failed (the feed, its signature or its rules), not a download.
  bool during_check = false;
};
struct LauncherUpdatePaused {};
// Posted once a newer launcher is known and its download starts.
struct LauncherUpdateFound {
  std::string version;
};
// The new launcher was started; this one ends.
struct LauncherUpdateApplied {};
using LauncherUpdateMessage =
    std::variant<LauncherUpdateFound, LauncherUpdateFinished, LauncherUpdateFailed,
                 LauncherUpdatePaused, LauncherUpdateApplied>;
using LauncherUpdateSender = Channel<LauncherUpdateMessage>::Sender;

// The workers of the launcher's own update.
class LauncherUpdateServices {
 public:
  virtual ~LauncherUpdateServices() = default;
  // How the running launcher was installed.
  virtual platform::LauncherInstallation installation() const = 0;
  // Checks the launcher feed and downloads a newer launcher's file: posts LauncherUpdateFound
  // when there is one, then LauncherUpdateFinished, LauncherUpdateFailed or LauncherUpdatePaused.
  virtual void start_check(ProgressSink sink, LauncherUpdateSender messages) = 0;
  // Puts the checked file's launcher in place and starts it: posts LauncherUpdateApplied or
  // LauncherUpdateFailed.
  virtual void start_apply(LauncherUpdate update, std::filesystem::path file,
                           LauncherUpdateSender messages) = 0;
  // Shows the folder holding `file` in the system's file manager.
  virtual Status show_file(const std::filesystem::path& file) = 0;
};

enum class LauncherUpdatePhase : std::uint8_t {
  // Nothing to show: no check yet, a check running, no newer launcher, or a failed check.
  None,
  Downloading,
  // The download paused for an install, update or repair; it resumes once that has ended.
  Waiting,
  Ready,
  Applying,
  // A download or its application failed.
  Failed,
};

// The footer line of the launcher's own update and its button.
struct LauncherUpdateLine {
  std::string text;
  enum class Tone : std::uint8_t { Muted, Success, Danger } tone = Tone::Muted;
  // The button's label; empty for none.
  std::string button;
  bool button_enabled = false;
};

class LauncherUpdateStatus {
 public:
  explicit LauncherUpdateStatus(LauncherUpdateServices& services);

  // Starts a check when none runs and nothing is downloaded or ready.
  void check();
  // Follows the game's screen: a game check starts a launcher check too; an install, update or
  // repair pauses the launcher's download, which resumes when it has ended. Drains the workers'
  // messages. Called each frame before the game state's own step, so that it sees what the last
  // frame's clicks started. True when the window should close because the new launcher has
  // started.
  bool frame_step(const LauncherApp& app);
  // The button of the footer line.
  void click(const LauncherApp& app);

  LauncherUpdatePhase phase() const { return phase_; }
  bool running() const { return running_; }
  const std::optional<std::string>& check_error() const { return check_error_; }
  // The footer line; absent when there is nothing to show.
  std::optional<LauncherUpdateLine> line(const LauncherApp& app) const;

 private:
  LauncherUpdateStatus(
      LauncherUpdateServices& services,
      std::pair<LauncherUpdateSender, Channel<LauncherUpdateMessage>::Receiver> channel);
  void start_worker();
  void apply(LauncherUpdateMessage message);

  LauncherUpdateServices& services_;
  LauncherUpdatePhase phase_ = LauncherUpdatePhase::None;
  // A check or download worker runs.
  bool running_ = false;
  Phase last_app_phase_ = Phase::Idle;
  std::optional<std::string> version_;
  std::optional<LauncherUpdate> update_;
  std::filesystem::path file_;
  std::optional<std::string> error_;
  std::optional<std::string> check_error_;
  std::optional<ProgressUpdate> progress_;
  PauseFlag pause_requested_;
  std::optional<Channel<ProgressUpdate>::Receiver> progress_receiver_;
  LauncherUpdateSender message_sender_;
  Channel<LauncherUpdateMessage>::Receiver message_receiver_;
  bool close_window_ = false;
};

}  // namespace brimhold::ui
