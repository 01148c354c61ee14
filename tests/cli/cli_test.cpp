/*
 * Runs the command-line program as a separate process and checks its exit code, its output and the
 * files it leaves behind. Each test makes a Player, whose temporary home stands in for the user's
 * folders, so tests share no files. Most run the shipped program and need no server. The pause
 * test runs the build made for tests against a local HTTPS server, whose address and certificate
 * reach the program through an environment variable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "demo_publisher.hpp"
#include "harness/program_runner.hpp"
#include "harness/scripted_https_server.hpp"
#include "harness/temp_dir.hpp"
#include "harness/tested_programs.hpp"

namespace brimhold {
namespace {

using testing::built_program;
using testing::DemoPublisher;
using testing::describe;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::range_reply;
using testing::read_file;
using testing::RunningProgram;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;
using testing::TestedPrograms;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The help test walks this list, so a new command is checked there only once it is added here. The
// unknown-command test spells out its own copy.
constexpr const char* USAGE_COMMANDS[] = {"check", "install", "repair", "verify", "play", "state"};

// A player's machine: a home with its own known folders, and a game folder in it.
struct Player {
  // Must stay the first member: the paths below are initialised from it, in the order of
  // declaration.
  TempDir home;
  fs::path game = home / "games/brimhold";
  fs::path preferences = home / "config/Brimhold/BrimholdLauncher/config/preferences.json";
  fs::path default_game = home / "data/Brimhold/Brimhold/data/game";
  // Extra variables added to each run of this player; empty unless a test fills it.
  std::vector<std::pair<std::string, std::string>> settings_env;

  // `program` run in this player's environment.
  ProgramOptions options(fs::path program, std::vector<std::string> args) const {
    ProgramOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    // The home and both XDG folders lie inside the temporary home, which is where `preferences`
    // and `default_game` expect the program to look.
    options.env = {{"HOME", home.path().string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_DATA_HOME", (home / "data").string()}};
    options.env.insert(options.env.end(), settings_env.begin(), settings_env.end());
    // Longer than the 60 seconds for which the pause test may wait on a running program.
    options.timeout = std::chrono::seconds(120);
    return options;
  }
  ProgramRun run(fs::path program, std::vector<std::string> args) const {
    return testing::run_program(options(std::move(program), std::move(args)));
  }
  // The shipped program, with the settings compiled into the build.
  ProgramRun cli(std::vector<std::string> args) const {
    return run(built_program("bin/brimhold-cli"), std::move(args));
  }
  // The same program with the test's release server and key.
  ProgramRun cli_for_test_server(std::vector<std::string> args) const {
    return run(built_program("tests/cli_under_test"), std::move(args));
  }
};

TEST(CliCommandLineTest, HelpListsEveryCommand) {
  Player player;
  const ProgramRun help = player.cli({"--help"});
  ASSERT_EQ(help.exit_code, 0) << describe(help);
  for (const char* command : USAGE_COMMANDS) {
    // Each command on a line of its own with its description.
    EXPECT_NE(help.out.find("\n  " + std::string(command) + " "), std::string::npos)
        << command << "\n"
        << help.out;
  }
  EXPECT_NE(help.out.find("--dir"), std::string::npos);
}

TEST(CliCommandLineTest, WrongCommandLinesExitWithTwo) {
  Player player;
  // In turn: no command, an unknown one, an unknown option, an option without its value, a surplus
  // argument, an option without a command, --json where it is not accepted, and bad or missing
  // rates. The last case has a valid command beside it, so only the rate can be at fault.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"bogus"},
      {"state", "--bogus"},
      {"--dir"},
      {"check", "extra"},
      {"--json"},
      {"play", "--json"},
      {"--limit-rate", "5X", "state"},
      {"--limit-rate"},
      {"--limit-rate", "5MB", "install"},
  };
  for (const auto& args : wrong) {
    const ProgramRun run = player.cli(args);
    EXPECT_EQ(run.exit_code, 2) << describe(run);
    EXPECT_FALSE(run.err.empty()) << describe(run);
  }
  // Checked once after all the runs, which share one home: none of them may have created settings
  // or data.
  EXPECT_FALSE(fs::exists(player.home / "config"));
  EXPECT_FALSE(fs::exists(player.home / "data"));
}

TEST(CliCommandLineTest, AnUnknownCommandIsNamedAndTheCommandsListed) {
  Player player;
  // The option before the command is valid, so the message has to name the misspelt command and
  // not the folder.
  const ProgramRun run = player.cli({"--dir", player.game.string(), "instal"});
  EXPECT_EQ(run.exit_code, 2) << describe(run);
  EXPECT_EQ(run.err,
            "Unknown command: instal\nCommands: check, install, repair, verify, play, state\n"
            "Run with --help for more information.\n");
  EXPECT_FALSE(fs::exists(player.game));
}

TEST(CliStateTest, JsonOfAFolderWithNothingInstalledCreatesNothing) {
  Player player;
  // The game folder does not exist at this point. That counts as nothing installed and not as an
  // error, so the exit code is 0 and the version is null.
  const ProgramRun state = player.cli({"--dir", player.game.string(), "state", "--json"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
  EXPECT_EQ(state.out, "{\"version\": null, \"installed_bytes\": 0, \"needs_repair\": false}\n");
  EXPECT_FALSE(fs::exists(player.game));
  EXPECT_FALSE(fs::exists(player.home / "config"));
}

// One player goes through all the steps, so each run sees the preferences file as the step before
// left it. The steps go from the weakest source of the folder to the strongest, then back to the
// preferences once they are broken.
TEST(CliStateTest, GameFolderComesFromDirThenPreferencesThenTheDefault) {
  Player player;
  // Nothing chosen: the default folder, which is not created.
  ProgramRun state = player.cli({"state"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
  // The newline in the searched text pins the end of the path, so a longer path that merely starts
  // with this one does not match.
  EXPECT_NE(state.out.find("Game folder: " + player.default_game.string() + "\n"),
            std::string::npos)
      << state.out;
  EXPECT_NE(state.out.find("Installed:   Not installed\n"), std::string::npos) << state.out;
  EXPECT_FALSE(fs::exists(player.default_game));
  EXPECT_FALSE(fs::exists(player.preferences));

  // The folder the window chose.
  write_file(player.preferences, "{\n  \"install_directory\": \"" + player.game.string() + "\"\n}");
  state = player.cli({"state"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
  EXPECT_NE(state.out.find("Game folder: " + player.game.string() + "\n"), std::string::npos)
      << state.out;

  // --dir wins, and then unreadable preferences do not matter.
  write_file(player.preferences, "{ broken");
  state = player.cli({"--dir", (player.home / "other").string(), "state"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
  EXPECT_NE(state.out.find("Game folder: " + (player.home / "other").string()), std::string::npos);

  // Without it the broken file is the error, and it stays as it was.
  state = player.cli({"state"});
  EXPECT_EQ(state.exit_code, 1) << describe(state);
  EXPECT_TRUE(state.last_error_line().starts_with("Preferences: ")) << describe(state);
  // A failed read must not reset or rewrite the player's file.
  EXPECT_EQ(read_file(player.preferences), "{ broken");
}

TEST(CliStateTest, RefusedFoldersFailWithTheirMessage) {
  Player player;
  // One stray file makes the folder neither empty nor an installation.
  write_file(player.game / "notes.txt", "not a game");
  // The path would name the player's game folder if it were resolved against the home, yet it is
  // refused for being relative.
  const ProgramRun relative = player.cli({"--dir", "games/brimhold", "state", "--json"});
  EXPECT_EQ(relative.exit_code, 1) << describe(relative);
  // Even with --json a failure writes nothing to standard output, so a script reading it does not
  // mistake an error for a state.
  EXPECT_TRUE(relative.out.empty()) << describe(relative);

  const ProgramRun foreign = player.cli({"--dir", player.game.string(), "state", "--json"});
  EXPECT_EQ(foreign.exit_code, 1) << describe(foreign);
  EXPECT_EQ(foreign.last_error_line(),
            "Select an empty folder for Brimhold. Existing files will not be replaced");
}

// Holds the program at its first feed request, interrupts it, lets the request go and expects a
// paused install. A second install into the same folder must then succeed.
TEST(CliPauseTest, CtrlCPausesTheInstallAndTheNextInstallFinishes) {
  const TestedPrograms programs = TestedPrograms::linux_build();
  DemoPublisher publisher(programs);
  publisher.release("1.0.0", 1, "0", programs.demo_game());
  // The content tree served as it is, except that the first feed request is held until the
  // test has pressed Ctrl-C: the program is then surely inside its install command.
  std::promise<void> feed_asked;
  std::promise<void> answer_feed;
  std::shared_future<void> may_answer = answer_feed.get_future().share();
  // exchange(false) yields true for one request only, even if several arrive at once. Later feed
  // requests, those of the second install included, are answered directly, and feed_asked is not
  // set twice, which would throw.
  std::atomic<bool> first_feed{true};
  // Declared after everything its handler captures by reference, so the server is destroyed before
  // them.
  ScriptedHttpsServer server([&](const ScriptedRequest& request) {
    if (request.target == "/downloads/launcher-feed.json" && first_feed.exchange(false)) {
      feed_asked.set_value();
      may_answer.wait();
    }
    // The leading slash is cut off because joining an absolute path would discard the content
    // folder: "/downloads/a" becomes "downloads/a" below it.
    const fs::path file = publisher.content() / request.target.substr(1);
    if (request.target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
      return ScriptedReply::with_body(404, "");
    }
    return range_reply(request, read_file(file));
  });
  Player player;
  player.settings_env = {
      {"BRIMHOLD_TEST_SETTINGS",
       publisher.settings_for(server.base_url(), server.ca_file(), programs).string()}};
  const std::string dir = player.game.string();

  RunningProgram install(
      player.options(built_program("tests/cli_under_test"), {"--dir", dir, "install"}));
  // The wait is bounded, so a program that never asks for the feed fails the test here.
  ASSERT_EQ(feed_asked.get_future().wait_for(60s), std::future_status::ready);
  // The signal goes out before the feed is answered. The other way round, the install could run to
  // its end before the interrupt arrived.
  install.send(SIGINT);
  answer_feed.set_value();
  const ProgramRun paused = install.wait();
  EXPECT_EQ(paused.exit_code, 1) << describe(paused);
  EXPECT_EQ(paused.last_error_line(), "Paused. Run \"brimhold-cli --dir " + dir +
                                          " install\" to resume, or reopen the launcher.");
  // The pause came before anything was installed, so the game folder has no "current" entry yet.
  EXPECT_FALSE(fs::exists(player.game / "current"));

  // Uses the same folder and the same server settings as the interrupted run.
  const ProgramRun resumed = player.cli_for_test_server({"--dir", dir, "install"});
  ASSERT_EQ(resumed.exit_code, 0) << describe(resumed);
  const ProgramRun state = player.cli_for_test_server({"--dir", dir, "state", "--json"});
  // The version is the one released to the publisher at the start of the test.
  EXPECT_NE(state.out.find("\"version\": \"1.0.0\""), std::string::npos) << describe(state);
}

}  // namespace
}  // namespace brimhold
