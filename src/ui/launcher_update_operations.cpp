/*
 * Runs the launcher update's two jobs, check with download and apply, on detached threads and
 * reports each outcome through the message channel. `start_check` and `start_apply` pack what a
 * job needs into a closure, and `start_thread` launches it. The worker body builds its own
 * context, stops at the first error and posts one closing message. The repaint comes after that
 * message, so the frame it asks for finds the message queued.
 */
#include "ui/launcher_update_operations.hpp"

#include <system_error>
#include <thread>

#include "platform/file_manager.hpp"
#include "selfupdate/launcher_update_apply.hpp"
#include "selfupdate/launcher_update_check.hpp"
#include "selfupdate/launcher_update_download.hpp"

namespace brimhold::ui {
namespace {

// `messages` has to be a separate sender from the one inside `work`, because `work` has already
// been moved from when a failed start is reported. `during_check` tells the receiver how to treat
// that failure.
void start_thread(std::function<void()> work, const LauncherUpdateSender& messages,
                  bool during_check) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    (void)messages.send(
        LauncherUpdateFailed{"Could not start a background operation", during_check});
  }
}

}  // namespace

void run_launcher_check_worker(const LauncherUpdateContextFactory& build_context,
                               const ProgressSink& sink, const LauncherUpdateSender& messages) {
  auto context = build_context();
  if (!context) {
    (void)messages.send(LauncherUpdateFailed{context.error().text(), true});
    return;
  }
  // The result has two layers: an error means the check failed, an empty value means no newer
  // launcher exists.
  auto update = check_for_launcher_update(*context);
  if (!update) {
    (void)messages.send(LauncherUpdateFailed{update.error().text(), true});
    return;
  }
  if (!*update) {
    // This launcher is the newest: what an earlier one downloaded to update itself can go.
    (void)clear_launcher_downloads(*context);
    (void)messages.send(LauncherUpdateFinished{});
    return;
  }
  (void)messages.send(LauncherUpdateFound{(*update)->release.version});
  auto file = download_launcher_update(*context, **update, sink);
  if (!file) {
    // A pause comes out of the download as an error but gets its own message, so the status waits
    // and resumes instead of showing a failure.
    if (file.error().is_paused()) {
      (void)messages.send(LauncherUpdatePaused{});
    } else {
      (void)messages.send(LauncherUpdateFailed{file.error().text(), false});
    }
    return;
  }
  (void)messages.send(LauncherUpdateFinished{std::move(*update), std::move(*file)});
}

void run_launcher_apply_worker(const LauncherUpdateContextFactory& build_context,
                               const LauncherUpdate& update, const std::filesystem::path& file,
                               const LauncherUpdateSender& messages) {
  auto context = build_context();
  if (!context) {
    (void)messages.send(LauncherUpdateFailed{context.error().text(), false});
    return;
  }
  if (auto applied = apply_launcher_update(*context, update, file); !applied) {
    (void)messages.send(LauncherUpdateFailed{applied.error().text(), false});
    return;
  }
  (void)messages.send(LauncherUpdateApplied{});
}

void LauncherUpdateOperations::start_check(ProgressSink sink, LauncherUpdateSender messages) {
  // The closure holds the shared factory and its own copies of the rest, never `this`, so the
  // detached thread does not depend on this object's lifetime.
  start_thread(
      [build = build_context_, sink = std::move(sink), messages, repaint = repaint_] {
        run_launcher_check_worker(*build, sink, messages);
        repaint();
      },
      messages, true);
}

void LauncherUpdateOperations::start_apply(LauncherUpdate update, std::filesystem::path file,
                                           LauncherUpdateSender messages) {
  start_thread(
      [build = build_context_, update = std::move(update), file = std::move(file), messages,
       repaint = repaint_] {
        run_launcher_apply_worker(*build, update, file, messages);
        repaint();
      },
      messages, false);
}

Status LauncherUpdateOperations::show_file(const std::filesystem::path& file) {
  return platform::show_folder(file.parent_path());
}

}  // namespace brimhold::ui
