#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/launcher_context.hpp"
#include "install/installation_state.hpp"
#include "platform/process.hpp"
#include "release/release.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"
#include "ui/launcher_app.hpp"

namespace brimhold::ui {

// A game that was started and is watched until it ends.
class GameSession {
 public:
  virtual ~GameSession() = default;
  // Blocks until the game has ended.
  virtual Result<platform::ExitStatus> wait() = 0;
};

// What the workers call in src/install (and the system's folder dialog), in the order each
// worker calls them. The launcher's own are wired in install_wiring.cpp; the workers may call
// them from several threads at once.
class InstallCalls {
 public:
  virtual ~InstallCalls() = default;
  // The context of one operation on `folder` whose downloads receive at most `download_limit`
  // bytes per second (0 for no limit).
  virtual Result<LauncherContext> build_context(const std::filesystem::path& folder,
                                                std::uint64_t download_limit) = 0;
  virtual Result<Release> check_for_release(const LauncherContext& context) = 0;
  virtual Result<InstallationState> read_installation_state(const LauncherContext& context) = 0;
  virtual Status install_release(const LauncherContext& context, const std::string& envelope_bytes,
                                 const ProgressSink& sink, bool repair) = 0;
  virtual Result<std::unique_ptr<GameSession>> launch_game(const LauncherContext& context) = 0;
  // The system's folder dialog; absent when cancelled, an error when none can be shown.
  virtual Result<std::optional<std::filesystem::path>> choose_folder(
      const std::optional<std::filesystem::path>& start) = 0;
};

// The title of the folder dialog.
inline constexpr const char* FOLDER_DIALOG_TITLE = "Choose Brimhold game folder";

// The worker bodies: each runs its install calls, posts exactly one final message (the play
// worker posts GameStarted first when the game started) and then asks for a repaint.
// `download_limit` is the operation's download speed limit in bytes per second (0 for none).
void run_check_worker(InstallCalls& install, const std::filesystem::path& folder,
                      std::uint64_t download_limit, const MessageSender& messages,
                      const std::function<void()>& repaint);
void run_install_worker(InstallCalls& install, const std::filesystem::path& folder,
                        std::uint64_t download_limit, const Release& release, bool repair,
                        const ProgressSink& sink, const MessageSender& messages,
                        const std::function<void()>& repaint);
void run_play_worker(InstallCalls& install, const std::filesystem::path& folder,
                     std::uint64_t download_limit, const MessageSender& messages,
                     const std::function<void()>& repaint);
void run_folder_worker(InstallCalls& install, const std::optional<std::filesystem::path>& current,
                       const MessageSender& messages, const std::function<void()>& repaint);

// The launcher's services: one detached thread per action, the preferences store for the
// player's choices and the desktop for "Open game folder".
class BackgroundOperations : public LauncherServices {
 public:
  BackgroundOperations(std::shared_ptr<InstallCalls> install,
                       std::function<Status(const LauncherPreferences&)> save,
                       std::function<void()> repaint)
      : install_(std::move(install)), save_(std::move(save)), repaint_(std::move(repaint)) {}

  void start_check(std::filesystem::path folder, MessageSender messages) override;
  void start_install(std::filesystem::path folder, Release release, bool repair, ProgressSink sink,
                     MessageSender messages) override;
  void start_play(std::filesystem::path folder, MessageSender messages) override;
  void start_choose_folder(std::optional<std::filesystem::path> current,
                           MessageSender messages) override;
  Status save_preferences(const LauncherPreferences& preferences) override {
    return save_(preferences);
  }
  void set_download_limit(std::uint32_t limit_mib) override {
    download_limit_ = download_limit_bytes(limit_mib);
  }
  Status open_folder(const std::filesystem::path& folder) override;

 private:
  // Runs `work` on a new detached thread; when no thread can be made, posts `fallback` so the
  // screen leaves its busy phase.
  void start_thread(std::function<void()> work, const MessageSender& messages,
                    WorkerMessage fallback);

  std::shared_ptr<InstallCalls> install_;
  std::function<Status(const LauncherPreferences&)> save_;
  std::function<void()> repaint_;
  // Bytes per second; 0 for no limit.
  std::uint64_t download_limit_ = 0;
};

}  // namespace brimhold::ui
