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

// The installation engine's operations the workers call, in the order each worker calls them.
struct EngineCalls {
  // The context of one operation on `folder` whose downloads receive at most `download_limit`
  // bytes per second (0 for no limit).
  std::function<Result<LauncherContext>(const std::filesystem::path& folder,
                                        std::uint64_t download_limit)>
      build_context;
  std::function<Result<Release>(const LauncherContext&)> check_for_release;
  std::function<Result<InstallationState>(const LauncherContext&)> read_installation_state;
  std::function<Status(const LauncherContext&, const std::string& envelope_bytes,
                       const ProgressSink& sink, bool repair)>
      install_release;
  std::function<Result<std::unique_ptr<GameSession>>(const LauncherContext&)> launch_game;
  // The system's folder dialog; absent when cancelled, an error when none can be shown.
  std::function<Result<std::optional<std::filesystem::path>>(
      const std::optional<std::filesystem::path>& start)>
      choose_folder;
};

// The title of the folder dialog.
inline constexpr const char* FOLDER_DIALOG_TITLE = "Choose Brimhold game folder";

// The worker bodies: each runs its engine calls, posts exactly one final message (the play
// worker posts GameStarted first when the game started) and then asks for a repaint.
// `download_limit` is the operation's download speed limit in bytes per second (0 for none).
void run_check_worker(const EngineCalls& engine, const std::filesystem::path& folder,
                      std::uint64_t download_limit, const MessageSender& messages,
                      const std::function<void()>& repaint);
void run_install_worker(const EngineCalls& engine, const std::filesystem::path& folder,
                        std::uint64_t download_limit, const Release& release, bool repair,
                        const ProgressSink& sink, const MessageSender& messages,
                        const std::function<void()>& repaint);
void run_play_worker(const EngineCalls& engine, const std::filesystem::path& folder,
                     std::uint64_t download_limit, const MessageSender& messages,
                     const std::function<void()>& repaint);
void run_folder_worker(const EngineCalls& engine,
                       const std::optional<std::filesystem::path>& current,
                       const MessageSender& messages, const std::function<void()>& repaint);

// The launcher's services: one detached thread per action, the preferences store for the
// player's choices and the desktop for "Open game folder".
class BackgroundOperations : public LauncherServices {
 public:
  BackgroundOperations(EngineCalls engine, std::function<Status(const LauncherPreferences&)> save,
                       std::function<void()> repaint)
      : engine_(std::make_shared<const EngineCalls>(std::move(engine))),
        save_(std::move(save)),
        repaint_(std::move(repaint)) {}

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

  std::shared_ptr<const EngineCalls> engine_;
  std::function<Status(const LauncherPreferences&)> save_;
  std::function<void()> repaint_;
  // Bytes per second; 0 for no limit.
  std::uint64_t download_limit_ = 0;
};

}  // namespace brimhold::ui
