/*
 * Drives LauncherApp without a window, a worker or a real clock. Calls such as check() or
 * click_primary() start work that RecordingServices only records; the tests then play the worker
 * themselves by sending messages and progress reports, and a frame step applies them. What the
 * user would see is read back through the app's state and through the functions that derive
 * buttons, the status line and table cells from it. The order is therefore start, report or post,
 * step, then expect.
 */
#include "ui/launcher_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/temp_dir.hpp"
#include "ui/screen_model.hpp"
#include "ui/test_services.hpp"

namespace brimhold::ui {
namespace {

using namespace std::chrono_literals;

// Holds one app with a known game folder and no preferences error. The app is built on `services`,
// which is declared before it and so is constructed earlier and destroyed later.
class LauncherAppTest : public ::testing::Test {
 protected:
  // The clock reads `now`, so time moves only when a test advances it and speed figures come out
  // exact.
  LauncherAppTest() : app(services, std::filesystem::path("/games/brimhold"), std::nullopt) {
    app.set_clock([this] { return now; });
  }

  // Sending only queues the message; the tests call step() before they look for its effect. A
  // failed ASSERT_TRUE leaves this helper but not the test that called it.
  void post(WorkerMessage message) { ASSERT_TRUE(app.message_sender().send(std::move(message))); }
  FrameRequests step(bool close_requested = false) { return app.frame_step(close_requested); }

  // A finished check that found `installed` and the release `latest_version`.
  void finish_check(std::optional<std::string> installed, const std::string& latest_version) {
    // check() comes first so that the result arrives while a check is under way, as it would from
    // the worker.
    app.check();
    post(CheckFinished{InstallationState{installed, installed ? 100u : 0u, false},
                       test_release(latest_version)});
    step();
  }
  // Needs a started operation, because the sink is handed to the services only when an install or
  // repair begins.
  void report(ProgressStage stage, std::uint64_t done, std::uint64_t total) {
    services.sink->report(stage, done, total, "Downloading game content");
  }

  RecordingServices services;
  Clock::time_point now{};
  LauncherApp app;
};

// The two halves of a check, installed version and newest release, succeed or fail independently,
// and a good half is kept when the other fails.
TEST_F(LauncherAppTest, CheckFinishedRecordsBothResultsAndTheirErrors) {
  finish_check(std::nullopt, "1.0.0");
  EXPECT_EQ(services.checks, 1);
  EXPECT_EQ(app.phase(), Phase::Idle);
  EXPECT_EQ(app.latest()->version, "1.0.0");
  EXPECT_FALSE(app.error());

  // A failed release fetch still records the installed version.
  app.check();
  post(
      CheckFinished{InstallationState{"1.0.0", 100, false}, std::string("Fetch release: refused")});
  step();
  EXPECT_EQ(app.installation().version, "1.0.0");
  EXPECT_EQ(app.error(), "Could not check for updates. Fetch release: refused");

  // A failed installation query still records the newest release.
  app.check();
  // The version 1.0.0 recorded above is dropped when the query fails, so no outdated installation
  // is shown. This error has no "Could not check for updates" in front, unlike a failed release
  // fetch.
  post(CheckFinished{std::string("Open installation: denied"), test_release("1.1.0")});
  step();
  EXPECT_EQ(app.installation(), InstallationState{});
  EXPECT_EQ(app.latest()->version, "1.1.0");
  EXPECT_EQ(app.error(), "Open installation: denied");

  app.check();
  post(CheckFailed{"The installation folder must be absolute"});
  step();
  EXPECT_EQ(app.error(), "The installation folder must be absolute");
  EXPECT_EQ(information_cells(app)[0].value, "Not installed");
}

TEST_F(LauncherAppTest, CheckKeepsAPendingUpdateButForgetsTheInstalledRelease) {
  finish_check("1.0.0", "1.1.0");
  app.check();
  EXPECT_EQ(app.phase(), Phase::Checking);
  ASSERT_TRUE(app.latest());
  EXPECT_EQ(app.latest()->version, "1.1.0");

  // The fetch fails: the pending release stays known and the error disables "Update".
  post(CheckFinished{InstallationState{"1.0.0", 100, false}, std::string("timed out")});
  step();
  EXPECT_EQ(app.latest()->version, "1.1.0");
  EXPECT_EQ(primary_button(app), (Button{"Update", Icon::Download, false}));

  // This successful check also clears the way for the last expectation: the timeout error from
  // before must be gone.
  finish_check("1.1.0", "1.1.0");
  app.check();
  EXPECT_FALSE(app.latest());
  EXPECT_FALSE(app.error());
}

// Speed is the bytes gained since the last sample divided by the time since then, and a new sample
// is taken only after at least 0.4 s.
TEST_F(LauncherAppTest, ProgressSpeedIsSampledOverAtLeastFourTenthsOfASecond) {
  finish_check(std::nullopt, "1.0.0");
  app.click_primary();
  ASSERT_EQ(app.phase(), Phase::Installing);
  ASSERT_TRUE(services.sink);

  // One report gives only a starting point, 1000 bytes at time zero, so there is no speed yet.
  report(ProgressStage::Downloading, 1000, 100000);
  step();
  EXPECT_FALSE(app.download_speed());

  now += 300ms;
  report(ProgressStage::Downloading, 5000, 100000);
  step();
  EXPECT_FALSE(app.download_speed()) << "under 0.4 s: nothing changes";

  now += 200ms;  // 0.5 s since the first sample: measured over the whole interval
  report(ProgressStage::Downloading, 11000, 100000);
  step();
  ASSERT_TRUE(app.download_speed());
  // From 1000 to 11000 bytes in 0.5 s is 20000 bytes per second. Had the report at 0.3 s become
  // the sample, the result would be 6000 bytes over 0.2 s instead.
  EXPECT_DOUBLE_EQ(*app.download_speed(), 10000 / 0.5);
  EXPECT_EQ(app.progress()->done, 11000u);

  // A download that starts again from fewer bytes loses its speed until the next sample.
  now += 100ms;
  report(ProgressStage::Downloading, 500, 100000);
  step();
  EXPECT_FALSE(app.download_speed());
  // Exactly 0.4 s is enough. The fall to 500 bytes became the new sample, so the speed is 4000
  // bytes over 0.4 s, or 10000 per second.
  now += 400ms;
  report(ProgressStage::Downloading, 4500, 100000);
  step();
  EXPECT_DOUBLE_EQ(*app.download_speed(), 4000 / 0.4);

  // Any other stage forgets speed and sample.
  report(ProgressStage::Applying, 0, 10);
  step();
  EXPECT_FALSE(app.download_speed());
  // A full second passes, so the missing speed below can only come from the forgotten sample and
  // not from too short an interval.
  now += 1s;
  report(ProgressStage::Downloading, 9000, 100000);
  step();
  EXPECT_FALSE(app.download_speed()) << "a new first sample";
}

// Three reports wait for one frame. The single step must take them all, or the display would lag
// behind the operation and show 10 or nothing instead of 20.
TEST_F(LauncherAppTest, UpdatesInABurstAreAllAppliedInOrderAndTheLastIsShown) {
  finish_check(std::nullopt, "1.0.0");
  app.click_primary();
  report(ProgressStage::Preparing, 0, 0);
  report(ProgressStage::Downloading, 10, 100);
  report(ProgressStage::Downloading, 20, 100);
  step();
  EXPECT_EQ(app.progress()->done, 20u);
  EXPECT_EQ(status_line(app).text, "Downloading game content");
}

TEST_F(LauncherAppTest, SuccessfulOperationShowsTheNoticeAndPlay) {
  finish_check("1.0.0", "1.1.0");
  app.click_primary();
  EXPECT_EQ(services.installs, 1);
  EXPECT_FALSE(services.last_repair);
  // The last progress report and the result are both waiting when the frame runs; the result must
  // win, leaving no progress and no receiver behind.
  report(ProgressStage::Finishing, 1, 1);
  post(OperationFinished{InstallationState{"1.1.0", 100, false}});
  const FrameRequests requests = step();
  EXPECT_FALSE(requests.close_window);
  EXPECT_EQ(app.phase(), Phase::Idle);
  EXPECT_FALSE(app.has_progress_receiver());
  EXPECT_FALSE(app.progress());
  EXPECT_EQ(app.notice(), "Game files verified.");
  EXPECT_EQ(status_line(app).text, "Game files verified.");
  EXPECT_EQ(status_line(app).colour, SUCCESS);
  EXPECT_EQ(primary_button(app), (Button{"Play", Icon::Play, true}));
}

// A retry must repeat a repair as a repair. Version 1.0.0 is both installed and newest, so the
// button would otherwise offer "Play".
TEST_F(LauncherAppTest, FailedOperationOffersRetryOfTheSameKind) {
  finish_check("1.0.0", "1.0.0");
  app.verify_and_repair();
  ASSERT_EQ(app.phase(), Phase::Repairing);
  post(OperationFinished{std::string("Game file failed its integrity check: a.pak")});
  step();
  EXPECT_EQ(app.failed_operation(), FailedOperation::Repair);
  EXPECT_EQ(app.error(), "Game file failed its integrity check: a.pak");
  EXPECT_EQ(primary_button(app), (Button{"Retry", Icon::Download, true}));
  app.click_primary();
  EXPECT_EQ(app.phase(), Phase::Repairing);
  EXPECT_TRUE(services.last_repair);
  EXPECT_FALSE(app.error());
}

// A pause reaches the app as a failed operation whose text is PAUSE_MESSAGE. That text alone sets
// it apart from an error, and the kind of operation is remembered for resuming.
TEST_F(LauncherAppTest, PauseEndsInThePausedStateAndResumeRepeatsTheKind) {
  finish_check("1.0.0", "1.0.0");
  app.verify_and_repair();
  EXPECT_FALSE(pause_button(app)->enabled) << "nothing is downloading yet";
  // The click is made although the button is disabled, to show that click_pause() itself ignores
  // it outside a download.
  app.click_pause();
  EXPECT_FALSE(app.pause_requested());

  report(ProgressStage::Downloading, 40, 100);
  step();
  EXPECT_TRUE(pause_button(app)->enabled);
  app.click_pause();
  EXPECT_TRUE(services.sink->paused()) << "the engine sees the interface's flag";
  EXPECT_FALSE(pause_button(app)->enabled);
  EXPECT_EQ(status_line(app).text, "Pausing download...");

  post(OperationFinished{std::string(PAUSE_MESSAGE)});
  step();
  EXPECT_TRUE(app.paused());
  EXPECT_FALSE(app.error()) << "a pause is not an error";
  EXPECT_EQ(app.notice(), "Download paused.");
  EXPECT_EQ(app.failed_operation(), FailedOperation::None);
  const StatusLine line = status_line(app);
  EXPECT_EQ(line.text, "Download paused");
  EXPECT_TRUE(line.progress_variant);
  EXPECT_EQ(app.progress()->done, 40u) << "the bar stays where it stopped";
  EXPECT_EQ(primary_button(app), (Button{"Resume", Icon::Download, true}));

  // Copied before the click, because resuming replaces the sink in `services`. The copy still
  // refers to the first operation's flag, so the checks below can tell the two flags apart.
  const ProgressSink old_sink = *services.sink;
  app.click_primary();
  EXPECT_EQ(app.phase(), Phase::Repairing);
  EXPECT_TRUE(services.last_repair);
  EXPECT_FALSE(app.paused());
  EXPECT_FALSE(app.pause_requested()) << "a new, cleared flag";
  EXPECT_TRUE(old_sink.paused()) << "the old operation keeps its own flag";
  EXPECT_FALSE(services.sink->paused());
}

// A close request during a download is held back and opens the prompt. Choosing to pause and exit
// only raises the pause flag; the window closes in the frame that sees the operation end.
TEST_F(LauncherAppTest, CloseWhileDownloadingAsksAndPauseAndExitClosesAfterTheStop) {
  finish_check(std::nullopt, "1.0.0");
  app.click_primary();
  report(ProgressStage::Downloading, 10, 100);
  FrameRequests requests = step(true);
  EXPECT_TRUE(requests.cancel_close);
  EXPECT_TRUE(app.exit_prompt_open());
  EXPECT_TRUE(app.download_active());

  app.keep_open();
  EXPECT_FALSE(app.exit_prompt_open());
  requests = step(true);
  EXPECT_TRUE(requests.cancel_close) << "another close request asks again";
  EXPECT_TRUE(app.exit_prompt_open());

  app.pause_and_exit();
  EXPECT_FALSE(app.exit_prompt_open());
  EXPECT_TRUE(services.sink->paused());
  EXPECT_FALSE(step().close_window) << "the operation has not stopped yet";

  post(OperationFinished{std::string(PAUSE_MESSAGE)});
  requests = step();
  EXPECT_TRUE(requests.close_window);
  EXPECT_TRUE(app.close_allowed());
  EXPECT_FALSE(step(true).cancel_close) << "close requests are no longer intercepted";
}

// Nobody answers the prompt in this test: an open prompt is enough for the window to close once
// the operation ends, here with success instead of a pause.
TEST_F(LauncherAppTest, CloseWhileFinishingClosesByItselfWhenTheOperationEnds) {
  finish_check(std::nullopt, "1.0.0");
  app.click_primary();
  report(ProgressStage::Finishing, 0, 0);
  EXPECT_TRUE(step(true).cancel_close);
  EXPECT_FALSE(app.download_active()) << "the prompt offers only \"Keep open\"";
  post(OperationFinished{InstallationState{"1.0.0", 100, false}});
  EXPECT_TRUE(step().close_window);
  EXPECT_FALSE(app.exit_prompt_open());
}

// Walks through idle, checking, starting and running the game, asking to close in each one.
TEST_F(LauncherAppTest, CloseInAnyOtherPhaseIsNotIntercepted) {
  EXPECT_FALSE(step(true).cancel_close);  // idle
  app.check();
  EXPECT_FALSE(step(true).cancel_close);
  post(CheckFinished{InstallationState{"1.0.0", 1, false}, test_release("1.0.0")});
  step();
  app.launch();
  EXPECT_FALSE(step(true).cancel_close);
  post(GameStarted{});
  step();
  EXPECT_EQ(app.phase(), Phase::GameRunning);
  EXPECT_FALSE(step(true).cancel_close);
  EXPECT_FALSE(app.exit_prompt_open());
}

TEST_F(LauncherAppTest, BusyFramesAskForTheNextFrameAndIdleFramesDoNot) {
  EXPECT_FALSE(step().repaint_soon);
  app.check();
  EXPECT_TRUE(step().repaint_soon);
  post(CheckFailed{"no"});
  // The message is applied before the frame decides about repainting, so the frame that ends the
  // check already asks for no further one.
  EXPECT_FALSE(step().repaint_soon);
}

// With the installed version equal to the newest one, the primary button starts the game. The exit
// text sent by the worker is shown unchanged as the error.
TEST_F(LauncherAppTest, GameSessionAndItsExitCode) {
  finish_check("1.0.0", "1.0.0");
  app.click_primary();
  EXPECT_EQ(services.plays, 1);
  EXPECT_EQ(app.phase(), Phase::Starting);
  post(GameStarted{});
  step();
  EXPECT_EQ(status_line(app).text, "Brimhold is running");
  EXPECT_EQ(primary_button(app), (Button{"Game running", Icon::Play, false}));
  post(GameExited{"Brimhold exited with exit code: 1."});
  step();
  EXPECT_EQ(app.phase(), Phase::Idle);
  EXPECT_EQ(app.error(), "Brimhold exited with exit code: 1.");
}

// The installed game stays playable when the release could not be fetched, and starting it does
// not hide why the check failed.
TEST_F(LauncherAppTest, LaunchWithoutAKnownReleaseKeepsTheCheckError) {
  app.check();
  post(CheckFinished{InstallationState{"1.0.0", 1, false}, std::string("offline")});
  step();
  EXPECT_EQ(primary_button(app), (Button{"Play installed version", Icon::Play, true}));
  app.click_primary();
  EXPECT_EQ(app.phase(), Phase::Starting);
  EXPECT_EQ(app.error(), "Could not check for updates. offline");
}

TEST_F(LauncherAppTest, FolderChoice) {
  app.choose_folder();
  EXPECT_EQ(app.phase(), Phase::ChoosingFolder);
  EXPECT_EQ(services.chooser_start, std::filesystem::path("/games/brimhold"));
  // A chooser is already open, so this second call must not reach the services.
  app.choose_folder();
  EXPECT_EQ(services.folder_choices, 1) << "only while idle";

  // Cancelled: back to idle, nothing else.
  post(FolderChosen{std::nullopt, std::nullopt});
  step();
  EXPECT_EQ(app.phase(), Phase::Idle);
  EXPECT_EQ(services.checks, 0);
  EXPECT_TRUE(services.saved.empty());

  // No chooser could be shown: its reason is the error, nothing else changes.
  app.choose_folder();
  post(FolderChosen{std::nullopt, "No chooser"});
  step();
  EXPECT_EQ(app.phase(), Phase::Idle);
  EXPECT_EQ(app.error(), "No chooser");
  EXPECT_TRUE(services.saved.empty());

  // A failed save keeps the folder and shows the save error's top-level text.
  services.save_result = fail(Error("disk full").context("Write preferences"));
  // Only the outer context, "Write preferences", appears in the error; the cause, "disk full", is
  // left out.
  app.choose_folder();
  post(FolderChosen{std::filesystem::path("/elsewhere"), std::nullopt});
  step();
  EXPECT_EQ(app.install_directory(), std::filesystem::path("/games/brimhold"));
  EXPECT_EQ(app.error(), "Could not save install location. Write preferences");
  EXPECT_EQ(services.checks, 0);

  // Saved: the new folder is checked at once.
  finish_check("1.0.0", "1.0.0");
  services.save_result = {};
  app.choose_folder();
  post(FolderChosen{std::filesystem::path("/elsewhere"), std::nullopt});
  step();
  EXPECT_EQ(services.saved.back(), std::filesystem::path("/elsewhere"));
  EXPECT_EQ(app.install_directory(), std::filesystem::path("/elsewhere"));
  EXPECT_EQ(app.installation(), InstallationState{});
  EXPECT_FALSE(app.latest());
  EXPECT_EQ(app.phase(), Phase::Checking);
  EXPECT_EQ(services.check_folder, std::filesystem::path("/elsewhere"));
  EXPECT_FALSE(app.error());
}

// Folder and limit are saved together, so changing either one writes the other's current value
// too.
TEST(LauncherAppDownloadLimit, StoredLimitIsUsedAndAChoiceIsSavedWithTheFolder) {
  RecordingServices services;
  LauncherApp app(services, std::filesystem::path("/games/brimhold"), std::nullopt, 5);
  EXPECT_EQ(services.download_limit, 5u) << "the stored limit applies from the start";
  EXPECT_EQ(app.download_limit_mib(), 5u);

  app.choose_download_limit(20);
  EXPECT_EQ(services.download_limit, 20u);
  EXPECT_EQ(services.saved, std::vector<std::filesystem::path>{"/games/brimhold"});
  EXPECT_EQ(services.saved_limits, std::vector<std::uint32_t>{20});

  // A failed save keeps the choice for this run and says so.
  services.save_result = fail(Error("disk full").context("Write preferences"));
  // The services are given the new limit even though saving fails, so what is in force and what is
  // stored may differ until the next successful save.
  app.choose_download_limit(0);
  EXPECT_EQ(services.download_limit, 0u);
  EXPECT_EQ(app.download_limit_mib(), 0u);
  EXPECT_EQ(app.error(), "Could not save download speed limit. Write preferences");

  // A folder chosen later is saved with the limit in use.
  services.save_result = {};
  app.choose_download_limit(2);
  app.choose_folder();
  // Runs one frame while the chooser is open, before its answer is sent.
  app.frame_step(false);
  (void)app.message_sender().send(FolderChosen{std::filesystem::path("/elsewhere"), std::nullopt});
  app.frame_step(false);
  EXPECT_EQ(services.saved.back(), std::filesystem::path("/elsewhere"));
  EXPECT_EQ(services.saved_limits.back(), 2u);
}

// Without a folder there is no complete set of preferences to write, so the limit goes to the
// services only.
TEST(LauncherAppDownloadLimit, WithoutAFolderTheLimitIsUsedButNotSaved) {
  RecordingServices services;
  LauncherApp app(services, std::nullopt, "Preferences: bad JSON");
  app.choose_download_limit(10);
  EXPECT_EQ(services.download_limit, 10u);
  EXPECT_TRUE(services.saved.empty()) << "the unreadable file stays as it is";
}

// With no folder, the start calls must do nothing by themselves, even when they bypass the
// disabled buttons. Settings stays enabled, as the way to reach the folder choice.
TEST(LauncherAppWithoutFolder, PreferencesErrorLeavesNothingToStart) {
  RecordingServices services;
  LauncherApp app(services, std::nullopt, "Preferences: bad JSON");
  EXPECT_EQ(app.error(), "Preferences: bad JSON");
  EXPECT_EQ(primary_button(app), (Button{"Check again", Icon::RefreshCw, false}));
  app.click_primary();
  app.check();
  app.launch();
  app.open_game_folder();
  EXPECT_EQ(services.checks + services.plays + services.opened, 0);
  EXPECT_FALSE(secondary_action_enabled(app, SecondaryAction::OpenGameFolder));
  EXPECT_FALSE(secondary_action_enabled(app, SecondaryAction::CheckForUpdates));
  EXPECT_TRUE(secondary_action_enabled(app, SecondaryAction::Settings));
}

// The three apps share one `services`, so its count of opened folders runs on: 0 for the missing
// folder, which is refused beforehand, then 1 for the failing attempt and 2 for the good one.
TEST(LauncherAppOpenFolder, MissingFolderFailingOpenerAndSuccess) {
  testing::TempDir dir;
  RecordingServices services;
  LauncherApp missing(services, dir.path() / "not-yet", std::nullopt);
  missing.open_game_folder();
  EXPECT_EQ(missing.error(), "Game folder does not exist yet.");
  EXPECT_EQ(services.opened, 0);

  LauncherApp app(services, dir.path(), std::nullopt);
  services.open_result = fail(Error("No such file or directory").context("Start xdg-open"));
  app.open_game_folder();
  EXPECT_EQ(app.error(), "Start xdg-open") << "the single top-level message";
  services.open_result = {};
  // A new app starts without the error left by the failed attempt, so the last check concerns this
  // opening alone.
  LauncherApp fine(services, dir.path(), std::nullopt);
  fine.open_game_folder();
  EXPECT_EQ(services.opened, 2);
  EXPECT_FALSE(fine.error());
}

}  // namespace
}  // namespace brimhold::ui
