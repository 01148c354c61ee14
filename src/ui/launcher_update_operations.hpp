#pragma once

#include <functional>
#include <memory>

#include "selfupdate/launcher_update_context.hpp"
#include "ui/launcher_update_status.hpp"

namespace brimhold::ui {

// Builds the context of one launcher update operation; each operation builds its own.
using LauncherUpdateContextFactory = std::function<Result<LauncherUpdateContext>()>;

// The launcher update's workers on detached threads, each asking for a repaint after its last
// message.
class LauncherUpdateOperations : public LauncherUpdateServices {
 public:
  LauncherUpdateOperations(LauncherUpdateContextFactory build_context,
                           platform::LauncherInstallation installation,
                           std::function<void()> repaint)
      : build_context_(
            std::make_shared<const LauncherUpdateContextFactory>(std::move(build_context))),
        installation_(installation),
        repaint_(std::move(repaint)) {}

  platform::LauncherInstallation installation() const override { return installation_; }
  void start_check(ProgressSink sink, LauncherUpdateSender messages) override;
  void start_apply(LauncherUpdate update, std::filesystem::path file,
                   LauncherUpdateSender messages) override;
  Status show_file(const std::filesystem::path& file) override;

 private:
  std::shared_ptr<const LauncherUpdateContextFactory> build_context_;
  platform::LauncherInstallation installation_;
  std::function<void()> repaint_;
};

// The worker bodies.
void run_launcher_check_worker(const LauncherUpdateContextFactory& build_context,
                               const ProgressSink& sink, const LauncherUpdateSender& messages);
void run_launcher_apply_worker(const LauncherUpdateContextFactory& build_context,
                               const LauncherUpdate& update, const std::filesystem::path& file,
                               const LauncherUpdateSender& messages);

}  // namespace brimhold::ui
