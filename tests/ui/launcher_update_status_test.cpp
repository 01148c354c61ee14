// The launcher's own update on the screen: when it checks, how its download gives way to the
// game's operations, and what the footer line says and offers.
#include "ui/launcher_update_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ui/test_services.hpp"

namespace brimhold::ui {
namespace {

// Launcher-update tests with no network or worker thread: a recording fake stands in for the
// update services, and the test plays the worker. A check or apply leaves its sender in the fake,
// so a message can be posted only after one of them has started. Posted messages take effect in
// the next step(), which runs the update status before the game's state. The tests then read the
// phase, the footer line and the fake's counters.
class RecordingUpdateServices : public LauncherUpdateServices {
 public:
  platform::LauncherInstallation installation() const override { return kind; }
  void start_check(ProgressSink progress, LauncherUpdateSender messages) override {
    // Each check replaces the sink and sender of the one before, so a test that looks at the sink
    // after a restart sees the new worker's, not the paused one.
    ++checks;
    sink.emplace(std::move(progress));
    sender.emplace(std::move(messages));
  }
  void start_apply(LauncherUpdate update, std::filesystem::path file,
                   LauncherUpdateSender messages) override {
    ++applies;
    // Only the sender is replaced: messages posted from here on come from the apply, while the
    // sink stays that of the last check.
    sender.emplace(std::move(messages));
    applied_version = update.release.version;
    applied_file = std::move(file);
  }
  Status show_file(const std::filesystem::path& file) override {
    shown = file;
    return {};
  }

  platform::LauncherInstallation kind = platform::LauncherInstallation::Setup;
  int checks = 0;
  int applies = 0;
  std::optional<ProgressSink> sink;
  std::optional<LauncherUpdateSender> sender;
  std::string applied_version;
  std::filesystem::path applied_file;
  std::optional<std::filesystem::path> shown;
};

LauncherUpdate update_to(const std::string& version) {
  LauncherUpdate update;
  update.release.version = version;
  update.file.kind = "windows-setup";
  return update;
}

class LauncherUpdateStatusTest : public ::testing::Test {
 protected:
  LauncherUpdateStatusTest()
      : app(services, std::filesystem::path("/games/brimhold"), std::nullopt), status(updates) {}

  // Delivers a worker's message through the sender the last worker was given.
  void post(LauncherUpdateMessage message) {
    // A failed ASSERT leaves only this helper, and the test's body goes on after the call.
    ASSERT_TRUE(updates.sender);
    ASSERT_TRUE(updates.sender->send(std::move(message)));
  }
  // A finished game check that knows release 1.1.0, with 1.0.0 installed.
  void finish_game_check() {
    // The result is sent before the step, yet the update status runs first in it and still sees
    // the game checking. That is what starts a launcher check here without a call to
    // status.check().
    app.check();
    ASSERT_TRUE(app.message_sender().send(
        CheckFinished{InstallationState{"1.0.0", 100, false}, test_release("1.1.0")}));
    step();
  }
  // As the window does: the launcher update sees the state the last frame's clicks left,
  // before the game's state takes in its messages.
  void step() {
    // frame_step stands left of the || so that it runs even when closed is already true; closed
    // then stays true for the rest of the test.
    closed = status.frame_step(app) || closed;
    app.frame_step(false);
  }
  void ready(const std::string& version) {
    status.check();
    post(LauncherUpdateFound{version});
    post(LauncherUpdateFinished{update_to(version), "/data/launcher-update/setup.exe"});
    step();
  }

  // Members are built in declaration order, so the two fakes have to stand above the app and
  // status constructed from them.
  RecordingServices services;
  RecordingUpdateServices updates;
  LauncherApp app;
  LauncherUpdateStatus status;
  bool closed = false;
};

TEST_F(LauncherUpdateStatusTest, ChecksAtStartAndWithEveryGameCheck) {
  status.check();
  EXPECT_EQ(updates.checks, 1);
  status.check();
  EXPECT_EQ(updates.checks, 1) << "one check at a time";
  // A finish that carries no update means nothing newer was found; it also ends the running check,
  // so the next one can start.
  post(LauncherUpdateFinished{});
  step();
  EXPECT_EQ(status.phase(), LauncherUpdatePhase::None);
  EXPECT_FALSE(status.line(app)) << "no newer launcher: no footer line";

  finish_game_check();
  EXPECT_EQ(updates.checks, 2);

  // A feed that cannot be read or is refused shows nothing, and is kept for the record.
  post(LauncherUpdateFailed{"Launcher release 0.1.3 is older than this launcher (0.1.4)", true});
  step();
  EXPECT_FALSE(status.line(app));
  EXPECT_EQ(status.check_error(), "Launcher release 0.1.3 is older than this launcher (0.1.4)");
}

TEST_F(LauncherUpdateStatusTest, DownloadGivesWayToTheGamesOperationsAndResumesAfter) {
  finish_game_check();
  ASSERT_EQ(updates.checks, 1);
  post(LauncherUpdateFound{"0.1.5"});
  // The footer counts in units of 1024 * 1024 bytes: 1,048,576 reads as 1.0 MiB and 10,485,760 as
  // 10.0 MiB.
  updates.sink->report(ProgressStage::Downloading, 1'048'576, 10'485'760, "Downloading");
  step();
  ASSERT_TRUE(status.line(app));
  EXPECT_EQ(status.line(app)->text, "Downloading launcher 0.1.5: 1.0 MiB / 10.0 MiB");
  EXPECT_TRUE(status.line(app)->button.empty());

  app.install(false);
  ASSERT_EQ(app.phase(), Phase::Installing);
  step();
  EXPECT_TRUE(updates.sink->paused()) << "an install pauses the launcher's download";
  // Pausing takes two halves: the sink is told to pause, and the phase becomes Waiting once the
  // worker's own message confirms it.
  post(LauncherUpdatePaused{});
  step();
  EXPECT_EQ(status.phase(), LauncherUpdatePhase::Waiting);
  EXPECT_EQ(status.line(app)->text, "Launcher 0.1.5 downloads once the game's files are done");
  EXPECT_EQ(updates.checks, 1);

  ASSERT_TRUE(app.message_sender().send(OperationFinished{InstallationState{"1.1.0", 100, false}}));
  // In this step the update status still sees the install running, and only afterwards does the
  // game turn Idle. The second step is the first to see Idle and start again.
  step();
  EXPECT_EQ(app.phase(), Phase::Idle);
  step();
  EXPECT_EQ(updates.checks, 2) << "the download resumes once the install has ended";
  EXPECT_FALSE(updates.sink->paused());
  EXPECT_EQ(status.phase(), LauncherUpdatePhase::Downloading);
}

TEST_F(LauncherUpdateStatusTest, RestartIsOfferedOnlyWhileNothingElseRuns) {
  ready("0.1.5");
  auto line = status.line(app);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "Launcher 0.1.5 is ready");
  EXPECT_EQ(line->tone, LauncherUpdateLine::Tone::Success);
  EXPECT_EQ(line->button, "Restart to update");
  EXPECT_TRUE(line->button_enabled);

  app.check();
  step();
  EXPECT_FALSE(status.line(app)->button_enabled);
  // Clicked despite the disabled button, to show that click() itself refuses.
  status.click(app);
  EXPECT_EQ(updates.applies, 0) << "never while a game operation runs";
  EXPECT_EQ(updates.checks, 1) << "a ready launcher is not checked again";

  ASSERT_TRUE(app.message_sender().send(
      CheckFinished{InstallationState{"1.0.0", 100, false}, test_release("1.1.0")}));
  step();
  // One step is enough here, because click() judges the game's state as it is now, not as the last
  // frame_step saw it.
  status.click(app);
  EXPECT_EQ(updates.applies, 1);
  EXPECT_EQ(updates.applied_version, "0.1.5");
  EXPECT_EQ(updates.applied_file, "/data/launcher-update/setup.exe");
  EXPECT_EQ(status.line(app)->text, "Starting launcher 0.1.5...");
  // The click alone closes nothing; the window waits for the worker's word that the new launcher
  // was started.
  EXPECT_FALSE(closed);
  post(LauncherUpdateApplied{});
  step();
  EXPECT_TRUE(closed) << "the new launcher runs: this window closes";
}

TEST_F(LauncherUpdateStatusTest, PackagedLauncherNamesTheCheckedPackage) {
  // Set after the fixture has built status, so this works only because the installation kind is
  // asked for later than construction.
  updates.kind = platform::LauncherInstallation::SystemPackage;
  ready("0.1.5");
  const auto line = status.line(app);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text,
            "Launcher 0.1.5 is ready: install /data/launcher-update/setup.exe with the system's "
            "package tool");
  EXPECT_EQ(line->button, "Show file");
  status.click(app);
  EXPECT_EQ(updates.shown, std::filesystem::path("/data/launcher-update/setup.exe"));
  EXPECT_EQ(updates.applies, 0);
}

TEST_F(LauncherUpdateStatusTest, FailedDownloadShowsAndRetries) {
  status.check();
  post(LauncherUpdateFound{"0.1.5"});
  // Unlike the refused feed above, this failure follows a found version and carries false, and it
  // is shown with a way to retry.
  post(LauncherUpdateFailed{
      "Downloaded content failed its SHA-256 integrity check. Retry the download", false});
  step();
  const auto line = status.line(app);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text,
            "Launcher update failed: Downloaded content failed its SHA-256 integrity check. "
            "Retry the download");
  EXPECT_EQ(line->tone, LauncherUpdateLine::Tone::Danger);
  EXPECT_EQ(line->button, "Retry");
  status.click(app);
  EXPECT_EQ(updates.checks, 2);
}

}  // namespace
}  // namespace brimhold::ui
