#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/nginx_server.hpp"
#include "support/program_runner.hpp"
#include "support/scripted_https_server.hpp"
#include "support/temp_dir.hpp"

namespace brimhold {
namespace {

using testing::built_program;
using testing::NginxServer;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::range_reply;
using testing::read_file;
using testing::RunningProgram;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* USAGE_COMMANDS[] = {"check", "install", "repair", "verify", "play", "state"};

// A player's machine: a home with its own known folders, and a game folder in it.
struct Player {
  TempDir home;
  fs::path game = home / "games/brimhold";
  fs::path preferences = home / "config/Brimhold/BrimholdLauncher/config/preferences.json";
  fs::path default_game = home / "data/Brimhold/Brimhold/data/game";
  std::vector<std::pair<std::string, std::string>> settings_env;

  // `program` run in this player's environment.
  ProgramOptions options(fs::path program, std::vector<std::string> args) const {
    ProgramOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.env = {{"HOME", home.path().string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_DATA_HOME", (home / "data").string()}};
    options.env.insert(options.env.end(), settings_env.begin(), settings_env.end());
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

std::string describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- out\n" + run.out + "--- err\n" + run.err;
}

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
  const std::vector<std::vector<std::string>> wrong = {
      {},         {"bogus"},          {"state", "--bogus"}, {"--dir"}, {"check", "extra"},
      {"--json"}, {"play", "--json"},
  };
  for (const auto& args : wrong) {
    const ProgramRun run = player.cli(args);
    EXPECT_EQ(run.exit_code, 2) << describe(run);
    EXPECT_FALSE(run.err.empty()) << describe(run);
  }
  EXPECT_FALSE(fs::exists(player.home / "config"));
  EXPECT_FALSE(fs::exists(player.home / "data"));
}

TEST(CliStateTest, JsonOfAFolderWithNothingInstalledCreatesNothing) {
  Player player;
  const ProgramRun state = player.cli({"--dir", player.game.string(), "state", "--json"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
  EXPECT_EQ(state.out, "{\"version\": null, \"installed_bytes\": 0, \"needs_repair\": false}\n");
  EXPECT_FALSE(fs::exists(player.game));
  EXPECT_FALSE(fs::exists(player.home / "config"));
}

TEST(CliStateTest, GameFolderComesFromDirThenPreferencesThenTheDefault) {
  Player player;
  // Nothing chosen: the default folder, which is not created.
  ProgramRun state = player.cli({"state"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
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

  // --dir wins, and then the preferences are not even read.
  write_file(player.preferences, "{ broken");
  state = player.cli({"--dir", (player.home / "other").string(), "state"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
  EXPECT_NE(state.out.find("Game folder: " + (player.home / "other").string()), std::string::npos);

  // Without it the broken file is the error, and it stays as it was.
  state = player.cli({"state"});
  EXPECT_EQ(state.exit_code, 1) << describe(state);
  EXPECT_TRUE(state.last_error_line().starts_with("Preferences: ")) << describe(state);
  EXPECT_EQ(read_file(player.preferences), "{ broken");
}

TEST(CliStateTest, RefusedFoldersFailWithTheirMessage) {
  Player player;
  write_file(player.game / "notes.txt", "not a game");
  const ProgramRun relative = player.cli({"--dir", "games/brimhold", "state", "--json"});
  EXPECT_EQ(relative.exit_code, 1) << describe(relative);
  EXPECT_TRUE(relative.out.empty()) << describe(relative);

  const ProgramRun foreign = player.cli({"--dir", player.game.string(), "state", "--json"});
  EXPECT_EQ(foreign.exit_code, 1) << describe(foreign);
  EXPECT_EQ(foreign.last_error_line(),
            "Select an empty folder for Brimhold. Existing files will not be replaced");
}

// A publisher with a key, game folders made from the demo game, and the content tree that nginx
// serves over HTTPS with the test CA.
class Publisher {
 public:
  Publisher() {
    run_publish({"keygen", "--out", (dir_ / "keys").string()});
    public_key_ = read_file(dir_ / "keys/publisher.pub");
    while (!public_key_.empty() && (public_key_.back() == '\n' || public_key_.back() == ' ')) {
      public_key_.pop_back();
    }
  }

  // Publishes the demo game as `version`, ending with `exit_code` when played.
  void release(const std::string& version, int sequence, const std::string& exit_code) {
    const fs::path game = dir_ / ("game-" + version);
    fs::create_directories(game);
    fs::copy_file(built_program("bin/demo_game/Brimhold.exe"), game / "Brimhold.exe");
    write_file(game / "version.txt", version);
    write_file(game / "exit-code.txt", exit_code);
    write_file(game / "data/level.pak", std::string(300'000, 'L') + version);
    run_publish({"release", "--key", (dir_ / "keys/publisher.key").string(), "--version", version,
                 "--sequence", std::to_string(sequence), "--game-dir", game.string(), "--out",
                 content().string()});
  }

  fs::path content() const { return dir_ / "content"; }

  // The settings file for cli_under_test, for a feed on the server at `base_url`.
  fs::path settings_for(const std::string& base_url, const fs::path& ca_file) const {
    const fs::path file = dir_ / "settings.json";
    const nlohmann::json settings = {
        {"release_feed_url", base_url + "/downloads/launcher-feed.json"},
        {"publisher_key_hex", public_key_},
        {"ca_bundle", ca_file.string()},
    };
    write_file(file, settings.dump());
    return file;
  }

 private:
  void run_publish(std::vector<std::string> args) const {
    const ProgramRun run =
        testing::run_program(built_program("bin/brimhold-publish"), dir_.path(), args);
    ASSERT_EQ(run.exit_code, 0) << describe(run);
  }

  TempDir dir_;
  std::string public_key_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  const auto lines = lines_of(text);
  return std::ranges::find(lines, line) != lines.end();
}

TEST(CliEndToEndTest, CheckInstallPlayVerifyRepairAndUpdate) {
  Publisher publisher;
  publisher.release("1.0.0", 1, "1");
  NginxServer server(publisher.content());
  Player player;
  player.settings_env = {{"BRIMHOLD_TEST_SETTINGS",
                          publisher.settings_for(server.base_url(), server.ca_file()).string()}};
  const std::string dir = player.game.string();

  ProgramRun check = player.cli_for_test_server({"--dir", dir, "check"});
  ASSERT_EQ(check.exit_code, 0) << describe(check);
  EXPECT_TRUE(has_line(check.out, "Installed:   Not installed")) << check.out;
  EXPECT_TRUE(has_line(check.out, "Latest:      1.0.0")) << check.out;
  EXPECT_TRUE(has_line(check.out, "Status:      Ready to install")) << check.out;
  EXPECT_TRUE(has_line(check.out, "Offers:      Install Brimhold")) << check.out;
  // The check made the empty folder a managed installation and recorded the release.
  EXPECT_TRUE(fs::exists(player.game / ".brimhold-install-v1"));
  EXPECT_TRUE(fs::exists(player.game / "latest.json"));

  // Not a terminal: one plain line per stage, nothing redrawn in place.
  ProgramRun install = player.cli_for_test_server({"--dir", dir, "install"});
  ASSERT_EQ(install.exit_code, 0) << describe(install);
  EXPECT_EQ(install.out.find('\r'), std::string::npos);
  EXPECT_EQ(install.out.find('\x1b'), std::string::npos);
  for (const char* stage : {"Preparing installation", "Downloading game content",
                            "Installing game files", "Verifying installed files",
                            "Finishing installation", "Ready to play", "Game files verified."}) {
    EXPECT_TRUE(has_line(install.out, stage)) << stage << "\n" << install.out;
  }
  EXPECT_NE(install.out.find("Installed:   1.0.0 ("), std::string::npos) << install.out;

  ProgramRun state = player.cli_for_test_server({"--dir", dir, "state", "--json"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
  const auto json = nlohmann::json::parse(state.out);
  EXPECT_EQ(json["version"], "1.0.0");
  EXPECT_GT(json["installed_bytes"].get<std::uint64_t>(), 300'000U);
  EXPECT_EQ(json["needs_repair"], false);

  // The demo game of this release ends with exit code 1.
  ProgramRun play = player.cli_for_test_server({"--dir", dir, "play"});
  EXPECT_EQ(play.exit_code, 1) << describe(play);
  EXPECT_TRUE(has_line(play.out, "Brimhold 1.0.0")) << describe(play);
  EXPECT_EQ(play.last_error_line(), "Brimhold exited with exit code: 1.");

  ProgramRun verify = player.cli_for_test_server({"--dir", dir, "verify"});
  ASSERT_EQ(verify.exit_code, 0) << describe(verify);
  EXPECT_TRUE(has_line(verify.out, "Game files verified.")) << verify.out;

  // A damaged file: verify names it, play refuses, repair rebuilds it.
  write_file(player.game / "current/data/level.pak", "damaged");
  verify = player.cli_for_test_server({"--dir", dir, "verify"});
  EXPECT_EQ(verify.exit_code, 1) << describe(verify);
  EXPECT_EQ(verify.last_error_line(), "Game file has the wrong size: data/level.pak");
  play = player.cli_for_test_server({"--dir", dir, "play"});
  EXPECT_EQ(play.exit_code, 1) << describe(play);
  EXPECT_EQ(play.last_error_line(), "Game file has the wrong size: data/level.pak");
  ProgramRun repair = player.cli_for_test_server({"--dir", dir, "repair"});
  ASSERT_EQ(repair.exit_code, 0) << describe(repair);
  verify = player.cli_for_test_server({"--dir", dir, "verify"});
  EXPECT_EQ(verify.exit_code, 0) << describe(verify);

  // A new release that plays cleanly: check offers the update, install brings it.
  publisher.release("1.1.0", 2, "0");
  check = player.cli_for_test_server({"--dir", dir, "check"});
  ASSERT_EQ(check.exit_code, 0) << describe(check);
  EXPECT_TRUE(has_line(check.out, "Offers:      Update")) << check.out;
  install = player.cli_for_test_server({"--dir", dir, "install"});
  ASSERT_EQ(install.exit_code, 0) << describe(install);
  play = player.cli_for_test_server({"--dir", dir, "play"});
  EXPECT_EQ(play.exit_code, 0) << describe(play);
  EXPECT_TRUE(has_line(play.out, "Brimhold 1.1.0")) << describe(play);
  check = player.cli_for_test_server({"--dir", dir, "check"});
  EXPECT_TRUE(has_line(check.out, "Offers:      Play")) << check.out;
}

TEST(CliEndToEndTest, CtrlCPausesTheInstallAndTheNextInstallFinishes) {
  Publisher publisher;
  publisher.release("1.0.0", 1, "0");
  // The content tree served as it is, except that the first feed request is held until the
  // test has pressed Ctrl-C: the program is then surely inside its install command.
  std::promise<void> feed_asked;
  std::promise<void> answer_feed;
  std::shared_future<void> may_answer = answer_feed.get_future().share();
  std::atomic<bool> first_feed{true};
  ScriptedHttpsServer server([&](const ScriptedRequest& request) {
    if (request.target == "/downloads/launcher-feed.json" && first_feed.exchange(false)) {
      feed_asked.set_value();
      may_answer.wait();
    }
    const fs::path file = publisher.content() / request.target.substr(1);
    if (request.target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
      return ScriptedReply::with_body(404, "");
    }
    return range_reply(request, read_file(file));
  });
  Player player;
  player.settings_env = {{"BRIMHOLD_TEST_SETTINGS",
                          publisher.settings_for(server.base_url(), server.ca_file()).string()}};
  const std::string dir = player.game.string();

  RunningProgram install(
      player.options(built_program("tests/cli_under_test"), {"--dir", dir, "install"}));
  ASSERT_EQ(feed_asked.get_future().wait_for(60s), std::future_status::ready);
  install.send(SIGINT);
  answer_feed.set_value();
  const ProgramRun paused = install.wait();
  EXPECT_EQ(paused.exit_code, 1) << describe(paused);
  EXPECT_EQ(paused.last_error_line(), "Paused. Reopen the launcher to resume.");
  EXPECT_FALSE(fs::exists(player.game / "current"));

  const ProgramRun resumed = player.cli_for_test_server({"--dir", dir, "install"});
  ASSERT_EQ(resumed.exit_code, 0) << describe(resumed);
  const ProgramRun state = player.cli_for_test_server({"--dir", dir, "state", "--json"});
  EXPECT_NE(state.out.find("\"version\": \"1.0.0\""), std::string::npos) << describe(state);
}

}  // namespace
}  // namespace brimhold
