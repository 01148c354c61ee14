/*
 * Tests the launcher's background workers against a fake set of install calls, and the desktop
 * integration against shell scripts. WorkerTest mostly runs a worker function directly on the
 * test's thread, then drains the channel and checks the messages, the number of repaints and the
 * calls the fake recorded. One test goes through BackgroundOperations and has to wait for its
 * thread. DesktopTest points PATH at a temporary folder, so that the programs the platform code
 * looks up there are scripts that write down their arguments.
 */
#include "ui/background_operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "platform/browser.hpp"
#include "platform/folder_chooser.hpp"
#include "ui/test_services.hpp"

namespace brimhold::ui {
namespace {

using testing::TempDir;

LauncherSettings test_settings() {
  return LauncherSettings{
      .release_feed_url = "https://127.0.0.1:8443/downloads/launcher-feed.json",
      .publisher_key_hex = std::string(64, '1'),
      .engine_sha256_hex = std::string(64, '2'),
      .ca_bundle = "",
  };
}

// Install calls that answer from fields and record what they were given.
struct FakeInstall : InstallCalls {
  // When set, build_context fails with this text, which lets a test stop a worker at its first
  // step.
  std::optional<std::string> context_error;
  Result<Release> release = test_release("1.1.0");
  Result<InstallationState> state = InstallationState{"1.0.0", 10, false};
  // A default Status is a success, so installs work unless a test sets an error here.
  Status install_result;
  Result<platform::ExitStatus> game_end = platform::ExitStatus{};
  std::optional<std::string> launch_error;
  // Left empty, it stands for a dialog that was cancelled.
  std::optional<std::filesystem::path> chosen;

  // One entry per call in the order made, so comparing the whole list also proves which steps were
  // left out.
  std::vector<std::string> calls;
  std::string envelope_given;
  bool repair_given = false;
  std::uint64_t limit_given = 0;
  bool sink_paused = false;
  // True between construction and destruction of a Session, so tests can see whether the worker
  // has let go of it.
  bool session_alive = false;

  Result<LauncherContext> build_context(const std::filesystem::path& folder,
                                        std::uint64_t download_limit) override {
    // Recorded before the error is considered, so a failing call is listed too.
    calls.push_back("context");
    limit_given = download_limit;
    if (context_error) {
      return fail(*context_error);
    }
    // Goes through build_launcher_context itself, so the folder a test passes must be one that it
    // accepts.
    return build_launcher_context(folder.string(), test_settings(), "/opt/brimhold/launcher");
  }
  Result<Release> check_for_release(const LauncherContext&) override {
    calls.push_back("check");
    return release;
  }
  Result<InstallationState> read_installation_state(const LauncherContext&) override {
    calls.push_back("state");
    return state;
  }
  Status install_release(const LauncherContext&, const std::string& envelope,
                         const ProgressSink& sink, bool repair) override {
    calls.push_back("install");
    envelope_given = envelope;
    repair_given = repair;
    // Sampled during the call, which shows that the sink handed over reflects the caller's pause
    // flag.
    sink_paused = sink.paused();
    return install_result;
  }
  Result<std::unique_ptr<GameSession>> launch_game(const LauncherContext&) override {
    calls.push_back("launch");
    if (launch_error) {
      return fail(*launch_error);
    }
    return std::make_unique<Session>(*this);
  }
  Result<std::optional<std::filesystem::path>> choose_folder(
      const std::optional<std::filesystem::path>& start) override {
    // A dash marks a call without a start folder.
    calls.push_back("choose " + (start ? start->string() : std::string("-")));
    return chosen;
  }

  // Refers back to the fake that made it, which must therefore outlive it. launch_game can use the
  // type further up because member function bodies are compiled as if the class were complete.
  struct Session : GameSession {
    explicit Session(FakeInstall& install) : install_(install) { install_.session_alive = true; }
    ~Session() override { install_.session_alive = false; }
    Result<platform::ExitStatus> wait() override {
      install_.calls.push_back("wait");
      return install_.game_end;
    }
    FakeInstall& install_;
  };
};

// Holds both ends of the message channel. A worker function called directly has posted its
// messages by the time it returns, so those tests need no waiting.
class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    // make() delivers both ends together, so the two members are optionals that are filled once
    // the pair exists.
    auto [sender, receiver] = Channel<WorkerMessage>::make();
    messages.emplace(std::move(sender));
    inbox.emplace(std::move(receiver));
  }

  // Takes what is waiting without blocking. Messages are removed, so the next call returns just
  // those posted since.
  std::vector<WorkerMessage> received() {
    std::vector<WorkerMessage> all;
    while (auto message = inbox->try_receive()) {
      all.push_back(std::move(*message));
    }
    return all;
  }

  TempDir dir;
  FakeInstall fake;
  int repaints = 0;
  // Passed to the workers in place of a window's repaint; it counts how often they ask for one.
  std::function<void()> repaint = [this] { ++repaints; };
  std::optional<MessageSender> messages;
  std::optional<Channel<WorkerMessage>::Receiver> inbox;
};

TEST_F(WorkerTest, CheckReportsBothHalvesEvenWhenOneFails) {
  // The context is put in front of the cause with a colon, which yields the text expected in
  // finished.release.
  fake.release = fail(Error("connection refused").context("Fetch release metadata"));
  run_check_worker(fake, dir.path(), 0, *messages, repaint);
  auto all = received();
  ASSERT_EQ(all.size(), 1u);
  // Both members are variants holding either the value or an error text, so one failed half does
  // not cost the other.
  auto& finished = std::get<CheckFinished>(all[0]);
  EXPECT_EQ(std::get<InstallationState>(finished.installation).version, "1.0.0");
  EXPECT_EQ(std::get<std::string>(finished.release), "Fetch release metadata: connection refused");
  // The state is still read after the release check has failed.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"context", "check", "state"}));
  EXPECT_EQ(repaints, 1);

  fake.release = test_release("2.0.0");
  fake.state = fail("Installation marker is damaged");
  run_check_worker(fake, dir.path(), 0, *messages, repaint);
  all = received();
  // at() throws if the list is empty, so a missing message fails the test instead of reading out
  // of bounds.
  auto& second = std::get<CheckFinished>(all.at(0));
  EXPECT_EQ(std::get<Release>(second.release).version, "2.0.0");
  EXPECT_EQ(std::get<std::string>(second.installation), "Installation marker is damaged");
}

TEST_F(WorkerTest, CheckWithoutAContextFailsWithItsText) {
  fake.context_error = "The installation folder must be an absolute path";
  run_check_worker(fake, "relative", 0, *messages, repaint);
  auto all = received();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::get<CheckFailed>(all[0]).error,
            "The installation folder must be an absolute path");
  // Neither the check nor the state is attempted without a context, yet the window is still asked
  // to repaint once.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"context"}));
  EXPECT_EQ(repaints, 1);
}

TEST_F(WorkerTest, InstallHandsOverTheEnvelopeSinkAndKindThenAsksForTheState) {
  auto [progress, progress_inbox] = Channel<ProgressUpdate>::make();
  // Set from the start, so a sink built on this flag reports itself as paused.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  const Release release = test_release("1.1.0");
  // This function takes the limit in bytes, 5 * 1024 * 1024 = 5242880, and passes it on unchanged.
  run_install_worker(fake, dir.path(), 5 * 1024 * 1024, release, true, ProgressSink(progress, flag),
                     *messages, repaint);
  EXPECT_EQ(fake.limit_given, 5u * 1024 * 1024);
  EXPECT_EQ(fake.envelope_given, release.envelope_bytes);
  EXPECT_TRUE(fake.repair_given);
  EXPECT_TRUE(fake.sink_paused);
  // The state is read after the install, and it is what the finished message carries.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"context", "install", "state"}));
  auto all = received();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::get<InstallationState>(std::get<OperationFinished>(all[0]).result).version,
            "1.0.0");

  // Cleared so that the list below covers the second run alone.
  fake.calls.clear();
  // A pause arrives as an error from the install, and the worker turns it into the fixed text
  // PAUSE_MESSAGE.
  fake.install_result = fail(Error::paused());
  run_install_worker(fake, dir.path(), 0, release, false, ProgressSink(progress, flag), *messages,
                     repaint);
  all = received();
  EXPECT_EQ(std::get<std::string>(std::get<OperationFinished>(all.at(0)).result), PAUSE_MESSAGE);
  // After an install that did not complete, the state is not read.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"context", "install"}));
  EXPECT_EQ(repaints, 2);
}

TEST_F(WorkerTest, PlayReportsTheStartAndHowTheGameEnded) {
  // How the game ends, and the text expected for it; no text means a normal end.
  struct Row {
    Result<platform::ExitStatus> end;
    std::optional<std::string> message;
  };
  using Kind = platform::ExitStatus::Kind;
  // Exit code 0 is the case without a message. Code 1 is shown in decimal, whereas 3221225477 is
  // shown in hex as 0xc0000005. A signal appears with its number and name, and when waiting itself
  // fails, that error's text is passed on as it is.
  const std::vector<Row> rows = {
      {platform::ExitStatus{Kind::Exited, 0}, std::nullopt},
      {platform::ExitStatus{Kind::Exited, 1}, "Brimhold exited with exit code: 1."},
      {platform::ExitStatus{Kind::Exited, 3221225477u},
       "Brimhold exited with exit code: 0xc0000005."},
      {platform::ExitStatus{Kind::Signaled, 9}, "Brimhold exited with signal: 9 (SIGKILL)."},
      {fail("No child processes"), "No child processes"},
  };
  for (const Row& row : rows) {
    fake.game_end = row.end;
    run_play_worker(fake, dir.path(), 0, *messages, repaint);
    auto all = received();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<GameStarted>(all[0]));
    EXPECT_EQ(std::get<GameExited>(all[1]).error, row.message);
    EXPECT_FALSE(fake.session_alive) << "the session is let go before the end is posted";
  }
  // Two repaints per row, one for the start and one for the end: 10 for the five rows.
  EXPECT_EQ(repaints, 2 * static_cast<int>(rows.size()));
}

TEST_F(WorkerTest, PlayThatCannotStartPostsOnlyTheError) {
  fake.launch_error = "Install Brimhold before playing";
  run_play_worker(fake, dir.path(), 0, *messages, repaint);
  auto all = received();
  // A single GameExited with the reason and no GameStarted before it, so the receiver is not told
  // of a game that did not run.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::get<GameExited>(all[0]).error, "Install Brimhold before playing");
  EXPECT_EQ(repaints, 1);
}

TEST_F(WorkerTest, FolderWorkerPassesTheChoiceOrTheCancel) {
  fake.chosen = std::filesystem::path("/games/new");
  run_folder_worker(fake, std::filesystem::path("/games/old"), *messages, repaint);
  // Emptying the answer makes the second call a cancel.
  fake.chosen.reset();
  run_folder_worker(fake, std::nullopt, *messages, repaint);
  auto all = received();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::get<FolderChosen>(all[0]).folder, std::filesystem::path("/games/new"));
  // A cancel is still posted, as a FolderChosen without a folder, so the receiver learns that the
  // dialog is over.
  EXPECT_FALSE(std::get<FolderChosen>(all[1]).folder);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"choose /games/old", "choose -"}));
}

TEST_F(WorkerTest, ActionsRunOnTheirOwnThreadAndWakeTheWindow) {
  // Atomic because the callback runs on the operation's thread while the test reads the count.
  std::atomic<int> wakes = 0;
  // The fixture owns the fake; the operations only borrow it.
  BackgroundOperations operations(
      std::shared_ptr<InstallCalls>(&fake, [](InstallCalls*) {}),
      [](const LauncherPreferences&) -> Status { return {}; }, [&wakes] { ++wakes; });
  // This setter takes MiB, unlike the worker functions: 2 arrives at the fake as 2 * 1024 * 1024 =
  // 2097152 bytes.
  operations.set_download_limit(2);
  operations.start_check(dir.path(), *messages);
  std::vector<WorkerMessage> all;
  // Waits up to about 5 seconds for both the message and the wake, since the wake may arrive later
  // than the message.
  for (int i = 0; i < 500 && (all.empty() || wakes.load() == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& message : received()) {
      all.push_back(std::move(message));
    }
  }
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<CheckFinished>(all[0]));
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(fake.limit_given, 2u * 1024 * 1024) << "the operation's context carries the limit";
}

// Desktop programs replaced by scripts on PATH: real child processes with recorded arguments.
class DesktopTest : public ::testing::Test {
 protected:
  // The old value is copied before setenv, because the pointer from getenv may become invalid when
  // the variable changes.
  DesktopTest() : saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    // Only our scripts can be found (they name /bin/sh themselves).
    setenv("PATH", dir.path().c_str(), 1);
  }
  ~DesktopTest() override { setenv("PATH", saved_path_.c_str(), 1); }

  // The script first writes its arguments to NAME.args, one per line, and then runs `body`. An
  // argument with spaces stays on one line, so the file shows where arguments were split.
  void script(const std::string& name, const std::string& body) {
    const auto path = dir / name;
    testing::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                  (dir / (name + ".args")).string() + "\"\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // Empty as long as the script has not run, because read_file gives an empty string for a missing
  // file.
  std::string arguments(const std::string& name) {
    return testing::read_file(dir / (name + ".args"));
  }

  TempDir dir;

 private:
  std::string saved_path_;
};

TEST_F(DesktopTest, ZenityAnswerIsTheChosenFolder) {
  // The folder name contains a space, which must survive, while the newline that echo adds must
  // not become part of the path.
  script("zenity", "echo '/home/player/Games/Brim hold'");
  EXPECT_EQ(platform::choose_folder(FOLDER_DIALOG_TITLE, std::filesystem::path("/games/old")),
            std::filesystem::path("/home/player/Games/Brim hold"));
  // The start folder /games/old is passed with a slash appended, and the title with its spaces is
  // a single argument.
  EXPECT_EQ(arguments("zenity"),
            "--file-selection\n--directory\n--title=Choose Brimhold game folder\n"
            "--filename=/games/old/\n");
}

TEST_F(DesktopTest, CancelledDialogChoosesNothing) {
  script("zenity", "exit 1");
  const auto chosen = platform::choose_folder(FOLDER_DIALOG_TITLE, std::nullopt);
  // A cancel is a successful result holding no folder, distinct from an error, so both layers are
  // checked.
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_FALSE(*chosen);
}

TEST_F(DesktopTest, WithoutADialogProgramTheScreenSaysSo) {
  // Neither zenity nor kdialog on PATH: the folder worker's message puts the reason on screen.
  RecordingServices services;
  LauncherApp app(services, std::filesystem::path("/games/brimhold"), std::nullopt);
  app.choose_folder();
  // Replaces the fake's canned answer with the real platform call, so the worker carries a genuine
  // failure to the app.
  struct SystemDialog : FakeInstall {
    Result<std::optional<std::filesystem::path>> choose_folder(
        const std::optional<std::filesystem::path>& start) override {
      return platform::choose_folder(FOLDER_DIALOG_TITLE, start);
    }
  } install;
  // Runs on this thread and posts to the app's own channel, so the message is already waiting when
  // frame_step handles it.
  run_folder_worker(install, app.install_directory(), app.message_sender(), [] {});
  app.frame_step(false);
  EXPECT_EQ(app.phase(), Phase::Idle);
  EXPECT_EQ(app.error(), platform::NO_FOLDER_CHOOSER_TEXT);
  EXPECT_TRUE(services.saved.empty());
}

TEST_F(DesktopTest, ClosingTakesAnOpenDialogAndWhatItStartedAlong) {
  // A dialog that stays open, with a child of its own.
  script("zenity", "echo $$ > \"" + (dir / "dialog.pid").string() + "\"\n" +
                       "sleep 600 &\necho $! > \"" + (dir / "child.pid").string() + "\"\nwait");
  // Shared between the worker's call and this thread, which uses it to close the dialog from
  // outside.
  platform::FolderChoosers dialogs;
  // The outer optional is empty until the worker stores its result. It is read after join(), which
  // makes the access free of races.
  std::optional<Result<std::optional<std::filesystem::path>>> chosen;
  std::thread worker(
      [&] { chosen.emplace(platform::choose_folder(FOLDER_DIALOG_TITLE, std::nullopt, dialogs)); });
  // Gives an empty string until a number is there. Under 2 bytes, a digit and its newline cannot
  // both be written yet. For a missing file, file_size returns the largest value and passes this
  // check, but read_file then returns nothing.
  const auto pid_in = [&](const char* name) {
    std::error_code ignored;
    if (std::filesystem::file_size(dir / name, ignored) < 2) {
      return std::string();
    }
    std::string pid = testing::read_file(dir / name);
    return pid.substr(0, pid.find('\n'));
  };
  // The script writes child.pid last, so once it has content, dialog.pid is complete as well.
  // Gives up after about 10 seconds.
  for (int i = 0; i < 1000 && pid_in("child.pid").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string dialog = pid_in("dialog.pid");
  const std::string child = pid_in("child.pid");
  ASSERT_FALSE(dialog.empty() || child.empty());

  // Must make the blocked choose_folder call return; otherwise the join below would not finish.
  dialogs.close_all();
  worker.join();
  // Checks that a result was stored and that it is a success; the line below then looks at the
  // folder inside it.
  ASSERT_TRUE(chosen && *chosen);
  EXPECT_FALSE(**chosen) << "a closed dialog chooses nothing";
  EXPECT_TRUE(testing::wait_for_process_end(dialog));
  EXPECT_TRUE(testing::wait_for_process_end(child));
  // No dialog opens once closing has begun.
  EXPECT_FALSE(platform::choose_folder(FOLDER_DIALOG_TITLE, std::nullopt, dialogs));
}

TEST_F(DesktopTest, KdialogWhenZenityIsMissing) {
  // The fixture's PATH holds just this script, so the search for zenity finds nothing.
  script("kdialog", "echo /games/chosen");
  EXPECT_EQ(platform::choose_folder(FOLDER_DIALOG_TITLE, std::filesystem::path("/games/old")),
            std::filesystem::path("/games/chosen"));
  // Here the start folder is a separate argument without the added slash, and the title follows
  // its option as an argument of its own.
  EXPECT_EQ(arguments("kdialog"),
            "--getexistingdirectory\n/games/old\n--title\nChoose Brimhold game folder\n");
}

TEST_F(DesktopTest, ALinkIsHandedToXdgOpen) {
  script("xdg-open", "");
  ASSERT_TRUE(platform::open_in_browser("https://releases.brimhold.test/download/"));
  // open_in_browser may return before the script has run, so its file is awaited for up to about 5
  // seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "xdg-open.args"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The shell creates the file for the redirection before printf writes to it, so an existing file
  // may still be empty for a moment.
  for (int i = 0; i < 100 && arguments("xdg-open").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(arguments("xdg-open"), "https://releases.brimhold.test/download/\n");
}

}  // namespace
}  // namespace brimhold::ui
