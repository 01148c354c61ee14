/*
 * Runs the interface's slow work on detached threads: checking for a release, installing or
 * repairing, playing, and choosing a folder. Each start method copies what its worker needs into a
 * closure; the worker makes its blocking calls and reports the outcome as messages, calling
 * repaint after sending so that the interface can pick them up. Errors travel as text inside those
 * messages. If no thread can be started, a prepared fallback message goes out instead.
 */
#include "ui/background_operations.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_manager.hpp"

namespace brimhold::ui {

void run_check_worker(InstallCalls& install, const std::filesystem::path& folder,
                      std::uint64_t download_limit, const MessageSender& messages,
                      const std::function<void()>& repaint) {
  // Filled inside the block and sent after it, so the result can outlive the context.
  std::optional<CheckFinished> finished;
  {
    auto context = install.build_context(folder, download_limit);
    // Without a context neither question can be asked, so this single failure replaces the whole
    // result.
    if (!context) {
      (void)messages.send(CheckFailed{context.error().text()});
      repaint();
      return;
    }
    // The installation is asked for even when the release check failed.
    auto release = install.check_for_release(*context);
    auto installation = install.read_installation_state(*context);
    // Each half carries its own value or error text, so a failed release check still delivers the
    // installation state, and the reverse.
    finished.emplace(
        installation ? Outcome<InstallationState>(std::move(*installation))
                     : Outcome<InstallationState>(installation.error().text()),
        release ? Outcome<Release>(std::move(*release)) : Outcome<Release>(release.error().text()));
  }  // the context is released before the result is posted
  (void)messages.send(std::move(*finished));
  repaint();
}

// Builds the context, installs, then reads the state back; the first step to fail supplies the
// result's text. On success the message carries the state as read after the install, not one
// assumed from the release.
void run_install_worker(InstallCalls& install, const std::filesystem::path& folder,
                        std::uint64_t download_limit, const Release& release, bool repair,
                        const ProgressSink& sink, const MessageSender& messages,
                        const std::function<void()>& repaint) {
  OperationFinished finished{std::string()};
  // A context declared in this condition lives through the whole else-if chain and is released
  // before the message is sent.
  if (auto context = install.build_context(folder, download_limit); !context) {
    finished.result = context.error().text();
  } else if (auto installed =
                 install.install_release(*context, release.envelope_bytes, sink, repair);
             !installed) {
    finished.result = installed.error().text();
  } else if (auto state = install.read_installation_state(*context); !state) {
    finished.result = state.error().text();
  } else {
    finished.result = std::move(*state);
  }
  (void)messages.send(std::move(finished));
  repaint();
}

void run_play_worker(InstallCalls& install, const std::filesystem::path& folder,
                     std::uint64_t download_limit, const MessageSender& messages,
                     const std::function<void()>& repaint) {
  // Declared outside the block so that the session outlives the context, which would otherwise be
  // held for as long as the game runs.
  std::unique_ptr<GameSession> game;
  {
    auto context = install.build_context(folder, download_limit);
    if (!context) {
      (void)messages.send(GameExited{context.error().text()});
      repaint();
      return;
    }
    auto launched = install.launch_game(*context);
    if (!launched) {
      (void)messages.send(GameExited{launched.error().text()});
      repaint();
      return;
    }
    game = std::move(*launched);
  }
  (void)messages.send(GameStarted{});
  repaint();

  // Blocks this thread until the game ends, which is why GameStarted is sent first.
  auto ended = game->wait();
  // The session is let go (and with it the operation lock) before the end is reported.
  game.reset();
  // A failed wait and an unsuccessful exit both report text; only a successful exit sends
  // GameExited without one.
  if (!ended) {
    (void)messages.send(GameExited{ended.error().text()});
  } else if (ended->success()) {
    (void)messages.send(GameExited{std::nullopt});
  } else {
    (void)messages.send(
        GameExited{"Brimhold exited with " + platform::exit_status_text(*ended) + "."});
  }
  repaint();
}

void run_folder_worker(InstallCalls& install, const std::optional<std::filesystem::path>& current,
                       const MessageSender& messages, const std::function<void()>& repaint) {
  auto chosen = install.choose_folder(current);
  if (!chosen) {
    (void)messages.send(FolderChosen{std::nullopt, chosen.error().text()});
  } else {
    (void)messages.send(FolderChosen{std::move(*chosen), std::nullopt});
  }
  repaint();
}

void BackgroundOperations::start_thread(std::function<void()> work, const MessageSender& messages,
                                        WorkerMessage fallback) {
  // std::thread throws std::system_error when the system cannot create a thread, and the fallback
  // is then sent from the calling thread. It needs its own sender, because work has already been
  // moved from.
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    (void)messages.send(std::move(fallback));
  }
}

namespace {

std::string no_thread_text() {
  return "Could not start a background operation";
}

}  // namespace

void BackgroundOperations::start_check(std::filesystem::path folder, MessageSender messages) {
  // Captures copies of the members rather than this, so the detached worker never reads this
  // object. A limit changed later applies only to workers started afterwards.
  start_thread(
      [install = install_, folder, limit = download_limit_, messages, repaint = repaint_] {
        run_check_worker(*install, folder, limit, messages, repaint);
      },
      messages, CheckFailed{no_thread_text()});
}

void BackgroundOperations::start_install(std::filesystem::path folder, Release release, bool repair,
                                         ProgressSink sink, MessageSender messages) {
  // The closure owns the release because the worker takes it by reference, and this call returns
  // long before an install ends.
  start_thread(
      [install = install_, folder, limit = download_limit_, release = std::move(release), repair,
       sink, messages, repaint = repaint_] {
        run_install_worker(*install, folder, limit, release, repair, sink, messages, repaint);
      },
      messages, OperationFinished{no_thread_text()});
}

void BackgroundOperations::start_play(std::filesystem::path folder, MessageSender messages) {
  start_thread(
      [install = install_, folder, limit = download_limit_, messages, repaint = repaint_] {
        run_play_worker(*install, folder, limit, messages, repaint);
      },
      messages, GameExited{no_thread_text()});
}

void BackgroundOperations::start_choose_folder(std::optional<std::filesystem::path> current,
                                               MessageSender messages) {
  start_thread([install = install_, current, messages,
                repaint = repaint_] { run_folder_worker(*install, current, messages, repaint); },
               messages, FolderChosen{std::nullopt, no_thread_text()});
}

// Runs on the calling thread and returns its status directly, unlike the start methods, which
// answer through messages.
Status BackgroundOperations::open_folder(const std::filesystem::path& folder) {
  return platform::show_folder(folder);
}

}  // namespace brimhold::ui
