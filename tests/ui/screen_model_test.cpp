/*
 * Checks what the launcher's screen shows for each state: the status line, the buttons, the
 * information cells, the speed text and the limit labels. The cases that depend on state build a
 * Driver, which runs a LauncherApp on recording services and moves it along with user actions and
 * posted worker messages; the screen functions then read that app. A setup has to keep the real
 * order, a finished check first, then the click, then progress and the result, because a click
 * does whatever the check left on offer. The speed and label cases need no app and pass plain
 * values.
 */
#include "ui/screen_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/launcher_app.hpp"
#include "ui/test_services.hpp"

namespace brimhold::ui {
namespace {

// Drives a launcher into a state through its own actions and worker messages.
struct Driver {
  // Declared before `app`, which is built from it: members are made in declaration order and
  // destroyed in reverse.
  RecordingServices services;
  LauncherApp app{services, std::filesystem::path("/games/brimhold"), std::nullopt};

  // Delivers a message by the app's own sender, then runs one frame so that the app has taken it
  // in before the test looks at the state.
  void post(WorkerMessage message) {
    app.message_sender().send(std::move(message));
    app.frame_step(false);
  }
  // Runs a whole check, start and result. Without `latest` the check ends in the error "offline",
  // so no release becomes known; without `installed` the state carries 0 instead of 7 beside the
  // absent version.
  void checked(std::optional<std::string> installed, std::optional<std::string> latest,
               bool needs_repair = false) {
    app.check();
    Outcome<Release> release = std::string("offline");
    if (latest) {
      release = test_release(*latest);
    }
    post(CheckFinished{InstallationState{installed, installed ? 7u : 0u, needs_repair}, release});
  }
  // Reports 5 of 10 as the worker would, through the sink the services hold. Callers start an
  // install or a repair first, so the report belongs to an operation under way.
  void progress(ProgressStage stage, std::string text = "Downloading game content") {
    services.sink->report(stage, 5, 10, std::move(text));
    app.frame_step(false);
  }
};

using Setup = std::function<void(Driver&)>;

// `progress_variant` is true in the rows where an install is running, pausing or paused. `name`
// only labels a failure.
struct StatusRow {
  const char* name;
  Setup setup;
  std::string text;
  Rgb colour;
  bool progress_variant;
};

// Several rows can fit one state, so the order of precedence is what is tested. While pausing, for
// example, the progress text "Downloading game content" is there too, yet "Pausing download..."
// wins; while the game runs, versions "1" and "1" would also fit "Ready to play".
TEST(StatusLine, FirstMatchingRowWins) {
  const std::vector<StatusRow> rows = {
      {"pausing",
       [](Driver& d) {
         d.checked("1", "2");
         d.app.click_primary();
         d.progress(ProgressStage::Downloading);
         // The pause is asked for but the operation has not ended, which keeps this row apart from
         // the next.
         d.app.click_pause();
       },
       "Pausing download...", TEXT, true},
      {"paused",
       [](Driver& d) {
         d.checked("1", "2");
         d.app.click_primary();
         d.progress(ProgressStage::Downloading);
         d.app.click_pause();
         // A paused operation ends like a failed one, with a string; the text PAUSE_MESSAGE is
         // what makes it a pause.
         d.post(OperationFinished{std::string(PAUSE_MESSAGE)});
       },
       "Download paused", TEXT, true},
      {"progress text",
       [](Driver& d) {
         d.checked("1", "2");
         d.app.click_primary();
         d.progress(ProgressStage::Applying, "Applying update");
       },
       "Applying update", TEXT, true},
      {"no progress yet",
       [](Driver& d) {
         d.checked("1", "2");
         // No progress is reported after the click, so the line falls back to its own text.
         d.app.click_primary();
       },
       "Preparing game files...", TEXT, true},
      {"checking", [](Driver& d) { d.app.check(); }, "Checking release...", TEXT_MUTED, false},
      // The paused row belongs to the idle screen only: a check after a pause is shown as one.
      {"checking after a pause",
       [](Driver& d) {
         d.checked("1", "2");
         d.app.click_primary();
         d.progress(ProgressStage::Downloading);
         d.app.click_pause();
         d.post(OperationFinished{std::string(PAUSE_MESSAGE)});
         d.app.check_for_updates();
       },
       "Checking release...", TEXT_MUTED, false},
      {"starting",
       [](Driver& d) {
         d.checked("1", "1");
         d.app.click_primary();
       },
       "Starting Brimhold...", TEXT_MUTED, false},
      {"running",
       [](Driver& d) {
         d.checked("1", "1");
         d.app.click_primary();
         d.post(GameStarted{});
       },
       "Brimhold is running", SUCCESS, false},
      {"choosing", [](Driver& d) { d.app.choose_folder(); }, "Choosing install location...",
       TEXT_MUTED, false},
      {"notice",
       [](Driver& d) {
         d.checked("1", "2");
         d.app.click_primary();
         // An InstallationState instead of a string means success. Installed and latest are now
         // both "2", but the notice comes before "Ready to play".
         d.post(OperationFinished{InstallationState{"2", 7, false}});
       },
       "Game files verified.", SUCCESS, false},
      {"no release", [](Driver& d) { d.checked("1", std::nullopt); },
       "Release information unavailable", TEXT_MUTED, false},
      {"needs repair", [](Driver& d) { d.checked(std::nullopt, "1", true); },
       "Game files need repair", ACCENT, false},
      {"not installed", [](Driver& d) { d.checked(std::nullopt, "1"); }, "Ready to install", TEXT,
       false},
      {"update", [](Driver& d) { d.checked("1", "1.0"); }, "Update available", ACCENT, false},
      {"ready", [](Driver& d) { d.checked("1.0", "1.0"); }, "Ready to play", SUCCESS, false},
  };
  for (const StatusRow& row : rows) {
    // A new Driver for each row, so that no notice, error or pause carries over.
    Driver driver;
    row.setup(driver);
    const StatusLine line = status_line(driver.app);
    EXPECT_EQ(line.text, row.text) << row.name;
    EXPECT_EQ(line.colour, row.colour) << row.name;
    EXPECT_EQ(line.progress_variant, row.progress_variant) << row.name;
  }
}

TEST(StatusLine, DownloadSizeLineOnlyWhenNothingIsInstalledAndAReleaseIsKnown) {
  Driver driver;
  driver.checked(std::nullopt, "1.0.0");
  EXPECT_EQ(status_line(driver.app).download_line, "1.5 MiB download");
  driver.checked("0.9", "1.0.0");
  EXPECT_FALSE(status_line(driver.app).download_line);
  // A second Driver, because the first has already been told of a release.
  Driver unchecked;
  unchecked.checked(std::nullopt, std::nullopt);
  EXPECT_FALSE(status_line(unchecked.app).download_line);
}

struct ButtonRow {
  const char* name;
  Setup setup;
  Button button;
  // What a click starts: "check", "install", "repair", "launch" or "" for nothing.
  std::string click;
};

TEST(PrimaryButton, EveryRowAndWhatItsClickStarts) {
  // Any text other than PAUSE_MESSAGE makes this a failure, so the button offers "Retry" where a
  // pause would offer "Resume".
  const auto failed_install = [](Driver& d) {
    d.checked(std::nullopt, "1");
    d.app.click_primary();
    d.post(OperationFinished{std::string("Download game content: reset")});
  };
  const std::vector<ButtonRow> rows = {
      {"resume",
       [](Driver& d) {
         // The paused operation is a repair, so "Resume" must start a repair again, not an
         // install. With versions "1" and "1" the button would otherwise offer "Play".
         d.checked("1", "1");
         d.app.verify_and_repair();
         d.progress(ProgressStage::Downloading);
         d.app.click_pause();
         d.post(OperationFinished{std::string(PAUSE_MESSAGE)});
       },
       {"Resume", Icon::Download, true},
       "repair"},
      {"retry despite the error", failed_install, {"Retry", Icon::Download, true}, "install"},
      {"repair",
       [](Driver& d) { d.checked(std::nullopt, "1", true); },
       {"Repair", Icon::Wrench, true},
       "repair"},
      {"repair blocked by an error",
       [](Driver& d) {
         d.checked(std::nullopt, "1", true);
         // This call brings the error: the row above has the same state without it and its
         // "Repair" is enabled.
         d.app.open_game_folder();
       },
       {"Repair", Icon::Wrench, false},
       ""},
      {"install",
       [](Driver& d) { d.checked(std::nullopt, "1"); },
       {"Install Brimhold", Icon::Download, true},
       "install"},
      {"update",
       [](Driver& d) { d.checked("1", "2"); },
       {"Update", Icon::Download, true},
       "install"},
      {"play", [](Driver& d) { d.checked("2", "2"); }, {"Play", Icon::Play, true}, "launch"},
      {"check again",
       [](Driver& d) { d.checked(std::nullopt, std::nullopt); },
       {"Check again", Icon::RefreshCw, true},
       "check"},
      {"check again when broken",
       [](Driver& d) { d.checked(std::nullopt, std::nullopt, true); },
       {"Check again", Icon::RefreshCw, true},
       "check"},
      {"play installed",
       [](Driver& d) { d.checked("1", std::nullopt); },
       {"Play installed version", Icon::Play, true},
       "launch"},
      {"checking", [](Driver& d) { d.app.check(); }, {"Checking...", Icon::RefreshCw, false}, ""},
      {"installing",
       [](Driver& d) {
         d.checked("1", "2");
         d.app.click_primary();
       },
       {"Updating...", Icon::Download, false},
       ""},
      {"repairing",
       [](Driver& d) {
         d.checked("1", "1");
         d.app.verify_and_repair();
       },
       {"Updating...", Icon::Download, false},
       ""},
      {"starting",
       [](Driver& d) {
         d.checked("1", "1");
         d.app.click_primary();
       },
       {"Starting...", Icon::Play, false},
       ""},
      {"running",
       [](Driver& d) {
         d.checked("1", "1");
         d.app.click_primary();
         d.post(GameStarted{});
       },
       {"Game running", Icon::Play, false},
       ""},
      {"choosing",
       [](Driver& d) { d.app.choose_folder(); },
       {"Choose folder...", Icon::Folder, false},
       ""},
  };
  for (const ButtonRow& row : rows) {
    Driver driver;
    row.setup(driver);
    EXPECT_EQ(primary_button(driver.app), row.button) << row.name;
    // A copy of the counts, since the setup may have started checks, installs or plays itself;
    // only what grows after it is due to the click.
    const RecordingServices before = driver.services;
    driver.app.click_primary();
    std::string started;
    if (driver.services.checks > before.checks) {
      started = "check";
    } else if (driver.services.plays > before.plays) {
      started = "launch";
    } else if (driver.services.installs > before.installs) {
      // Installs and repairs share one counter and differ by `last_repair`. If no counter grew,
      // `started` stays empty, as the disabled buttons expect.
      started = driver.services.last_repair ? "repair" : "install";
    }
    EXPECT_EQ(started, row.click) << row.name;
  }
}

TEST(SecondaryActions, EnabledStates) {
  Driver driver;
  driver.checked(std::nullopt, std::nullopt);
  EXPECT_FALSE(secondary_action_enabled(driver.app, SecondaryAction::VerifyAndRepair));
  // A needed repair is enough to enable the action, even with no installed version.
  driver.checked(std::nullopt, "1", true);
  EXPECT_TRUE(secondary_action_enabled(driver.app, SecondaryAction::VerifyAndRepair));
  driver.checked("1", "1");
  for (SecondaryAction action : SECONDARY_ACTIONS) {
    EXPECT_TRUE(secondary_action(driver.app, action).enabled) << static_cast<int>(action);
  }
  driver.app.click_primary();  // the game is starting
  EXPECT_FALSE(secondary_action_enabled(driver.app, SecondaryAction::Settings));
  EXPECT_FALSE(secondary_action_enabled(driver.app, SecondaryAction::VerifyAndRepair));
  EXPECT_FALSE(secondary_action_enabled(driver.app, SecondaryAction::CheckForUpdates));
  // Opening the folder is the one action of the four that stays available while the game starts.
  EXPECT_TRUE(secondary_action_enabled(driver.app, SecondaryAction::OpenGameFolder));
  EXPECT_EQ(secondary_action(driver.app, SecondaryAction::VerifyAndRepair).label,
            "Verify and repair game files");
}

TEST(InformationCells, ValuesAndPlaceholders) {
  Driver driver;
  auto cells = information_cells(driver.app);
  EXPECT_EQ(cells[0].caption, "INSTALLED");
  EXPECT_EQ(cells[0].value, "Not installed");
  EXPECT_EQ(cells[1].caption, "LATEST");
  EXPECT_EQ(cells[1].value, "Not checked");
  EXPECT_EQ(cells[2].caption, "GAME SIZE");
  EXPECT_EQ(cells[2].value, "-");
  // With no installed version, the need for repair replaces "Not installed".
  driver.checked(std::nullopt, "1.1.0", true);
  cells = information_cells(driver.app);
  EXPECT_EQ(cells[0].value, "Repair needed");
  EXPECT_EQ(cells[1].value, "1.1.0");
  EXPECT_EQ(cells[2].value, "1.5 MiB");
}

TEST(SpeedText, SpeedAndRemainingTime) {
  struct Row {
    std::optional<double> speed;
    std::uint64_t done;
    std::uint64_t total;
    std::string text;
  };
  // Remaining time is rounded up: 59,200 bytes at 1000 B/s are 59.2 s, shown as 60s, and 61 s
  // become 2m. A speed of 0.5 gives no text, a total of 0 drops the time, and 900 done of 100
  // gives 0s instead of wrapping below zero. The speed 1e30 is capped at 2^64 bytes, which is
  // 17179869184 GiB.
  const std::vector<Row> rows = {
      {std::nullopt, 0, 100, ""},
      {0.5, 0, 100, ""},
      {1000, 0, 59'200, "1000 B/s  |  60s remaining"},
      {1000, 0, 61'000, "1000 B/s  |  2m remaining"},
      {1024, 0, 5'400 * 1024, "1 KiB/s  |  1.5h remaining"},
      {1'048'576, 900, 100, "1.0 MiB/s  |  0s remaining"},
      {2'500'000.9, 0, 2'500'000, "2.4 MiB/s  |  1s remaining"},
      {1e30, 0, 100, "17179869184.00 GiB/s  |  1s remaining"},
      {4096, 100, 0, "4 KiB/s"},
  };
  for (const Row& row : rows) {
    ProgressUpdate progress{"Downloading", row.done, row.total, ProgressStage::Downloading};
    EXPECT_EQ(speed_text(row.speed, progress), row.text) << row.done << "/" << row.total;
  }
}

TEST(DownloadLimitLabel, OffAndMebibytesPerSecond) {
  std::vector<std::string> labels;
  for (const std::uint32_t choice : DOWNLOAD_LIMIT_CHOICES) {
    labels.push_back(download_limit_label(choice));
  }
  // Comparing the whole list also fixes the number and order of the choices.
  EXPECT_EQ(labels, (std::vector<std::string>{"Off", "1 MiB/s", "2 MiB/s", "5 MiB/s", "10 MiB/s",
                                              "20 MiB/s", "50 MiB/s"}));
}

TEST(SpeedText, ALimitStandsAfterTheSpeedWhileDownloading) {
  struct Row {
    std::optional<double> speed;
    std::uint64_t limit;
    ProgressStage stage;
    std::uint64_t total;
    std::string text;
  };
  constexpr std::uint64_t MIB = 1024 * 1024;
  // The limit stands between speed and time: 49 MiB at 4.9 MiB/s leave 10 s. It shows alone before
  // a speed is known, and not at all while verifying or when it is 0.
  const std::vector<Row> rows = {
      {4.9 * MIB, 5 * MIB, ProgressStage::Downloading, 49 * MIB,
       "4.9 MiB/s  |  5.0 MiB/s limit  |  10s remaining"},
      {std::nullopt, 5 * MIB, ProgressStage::Downloading, 49 * MIB, "5.0 MiB/s limit"},
      {2 * MIB, 50 * MIB, ProgressStage::Downloading, 0, "2.0 MiB/s  |  50.0 MiB/s limit"},
      {512.0 * 1024, 500 * 1024, ProgressStage::Downloading, 0, "512 KiB/s  |  500 KiB/s limit"},
      {std::nullopt, 5 * MIB, ProgressStage::Verifying, 49 * MIB, ""},
      {std::nullopt, 0, ProgressStage::Downloading, 49 * MIB, ""},
  };
  for (const Row& row : rows) {
    ProgressUpdate progress{"Downloading", 0, row.total, row.stage};
    EXPECT_EQ(speed_text(row.speed, progress, row.limit), row.text) << row.text;
  }
}

}  // namespace
}  // namespace brimhold::ui
