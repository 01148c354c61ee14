// brimhold-cli from check to play against nginx serving what brimhold-publish made: one table of
// steps run with this build's programs, with the Windows build's programs under Wine, and with
// the publisher of one platform and the player of the other, whose installed trees must hold
// exactly the published files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo_publisher.hpp"
#include "harness/file_trees.hpp"
#include "harness/nginx_server.hpp"
#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "harness/tested_programs.hpp"

namespace brimhold {
namespace {

using testing::DemoPublisher;
using testing::describe;
using testing::describe_files;
using testing::has_line;
using testing::NginxServer;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::TempDir;
using testing::TestedPrograms;
using testing::tree_contents;
using testing::write_file;
namespace fs = std::filesystem;
using Kind = TestedPrograms::Kind;

// Whose brimhold-publish made the releases, and whose brimhold-cli installs and plays them.
struct Crossing {
  Kind publisher;
  Kind player;
};

std::string crossing_text(const Crossing& crossing) {
  const auto name = [](Kind kind) { return kind == Kind::Linux ? "Linux" : "Windows"; };
  if (crossing.publisher == crossing.player) {
    return name(crossing.player);
  }
  return std::string(name(crossing.publisher)) + "PublisherFor" + name(crossing.player);
}

std::string crossing_name(const ::testing::TestParamInfo<Crossing>& info) {
  return crossing_text(info.param);
}

// How test listings show a crossing.
[[maybe_unused]] void PrintTo(const Crossing& crossing, std::ostream* out) {
  *out << crossing_text(crossing);
}

// A player's machine with brimhold-cli (the test build that trusts the test's server and key)
// and a game folder.
struct Player {
  Player(const TestedPrograms& tested, fs::path settings_file)
      : programs(tested), settings(std::move(settings_file)) {}

  const TestedPrograms& programs;
  fs::path settings;
  TempDir home{programs.game_folders()};
  fs::path game = home / "games/brimhold";

  ProgramRun cli(std::vector<std::string> args) const {
    std::vector<std::string> full = {"--dir", programs.native(game)};
    full.insert(full.end(), args.begin(), args.end());
    ProgramOptions options = programs.options("tests/cli_under_test", full);
    options.env.insert(options.env.end(), {{"HOME", home.path().string()},
                                           {"XDG_CONFIG_HOME", (home / "config").string()},
                                           {"XDG_DATA_HOME", (home / "data").string()},
                                           {"BRIMHOLD_TEST_SETTINGS", programs.native(settings)},
                                           {"BRIMHOLD_TEST_LAUNCHER",
                                            programs.native(programs.file("bin/brimhold-cli"))}});
    options.timeout = std::chrono::seconds(120);
    return programs.with_plain_lines(testing::run_program(options));
  }

  // The files of `current` but the receipt, described.
  std::string installed_files() const {
    auto files = tree_contents(game / "current");
    std::erase_if(files, [](const auto& file) { return file.path == ".launcher-receipt.json"; });
    return describe_files(files);
  }
};

class CliEndToEndTest : public ::testing::TestWithParam<Crossing> {
 protected:
  void SetUp() override {
    std::string missing;
    publisher_programs_ = testing::tested_programs(GetParam().publisher, missing);
    player_programs_ = testing::tested_programs(GetParam().player, missing);
    if (!publisher_programs_ || !player_programs_) {
      GTEST_SKIP() << "No Windows programs to run: " << missing;
    }
  }

  std::optional<TestedPrograms> publisher_programs_;
  std::optional<TestedPrograms> player_programs_;
};

// How often nginx served a request whose line starts with "GET `path`".
int requests_for(const NginxServer& server, const std::string& path) {
  int count = 0;
  for (const auto& entry : server.requests()) {
    count += entry.request_line.starts_with("GET " + path + " ") ? 1 : 0;
  }
  return count;
}

TEST_P(CliEndToEndTest, CheckInstallPlayVerifyRepairAndUpdateByPatch) {
  DemoPublisher publisher(*publisher_programs_);
  const fs::path demo_game = player_programs_->demo_game();
  publisher.release("1.0.0", 1, "1", demo_game);
  NginxServer server(publisher.content());
  const Player player{*player_programs_, publisher.settings_for(server.base_url(), server.ca_file(),
                                                                *player_programs_)};

  ProgramRun check = player.cli({"check"});
  ASSERT_EQ(check.exit_code, 0) << describe(check);
  EXPECT_TRUE(has_line(check.out, "Installed:   Not installed")) << check.out;
  EXPECT_TRUE(has_line(check.out, "Latest:      1.0.0")) << check.out;
  EXPECT_TRUE(has_line(check.out, "Status:      Ready to install")) << check.out;
  EXPECT_TRUE(has_line(check.out, "Offers:      Install Brimhold")) << check.out;
  // The check made the empty folder a managed installation and recorded the release.
  EXPECT_TRUE(fs::exists(player.game / ".brimhold-install-v1"));
  EXPECT_TRUE(fs::exists(player.game / "latest.json"));

  // Not a terminal: one plain line per stage, nothing redrawn in place.
  ProgramRun install = player.cli({"install"});
  ASSERT_EQ(install.exit_code, 0) << describe(install);
  EXPECT_EQ(install.out.find('\r'), std::string::npos);
  EXPECT_EQ(install.out.find('\x1b'), std::string::npos);
  for (const char* stage : {"Preparing installation", "Downloading game content",
                            "Installing game files", "Verifying installed files",
                            "Finishing installation", "Ready to play", "Game files verified."}) {
    EXPECT_TRUE(has_line(install.out, stage)) << stage << "\n" << install.out;
  }
  EXPECT_NE(install.out.find("Installed:   1.0.0 ("), std::string::npos) << install.out;
  EXPECT_EQ(player.installed_files(),
            describe_files(tree_contents(publisher.game_folder("1.0.0"))));

  ProgramRun state = player.cli({"state", "--json"});
  ASSERT_EQ(state.exit_code, 0) << describe(state);
  const auto json = nlohmann::json::parse(state.out);
  EXPECT_EQ(json["version"], "1.0.0");
  EXPECT_GT(json["installed_bytes"].get<std::uint64_t>(), 300'000U);
  EXPECT_EQ(json["needs_repair"], false);

  // The demo game of this release ends with exit code 1.
  ProgramRun play = player.cli({"play"});
  EXPECT_EQ(play.exit_code, 1) << describe(play);
  EXPECT_TRUE(has_line(play.out, "Brimhold 1.0.0")) << describe(play);
  EXPECT_EQ(play.last_error_line(), "Brimhold exited with exit code: 1.");

  ProgramRun verify = player.cli({"verify"});
  ASSERT_EQ(verify.exit_code, 0) << describe(verify);
  EXPECT_TRUE(has_line(verify.out, "Game files verified.")) << verify.out;

  // A damaged file: verify names it, play refuses, repair rebuilds it.
  write_file(player.game / "current/data/level.pak", "damaged");
  verify = player.cli({"verify"});
  EXPECT_EQ(verify.exit_code, 1) << describe(verify);
  EXPECT_EQ(verify.last_error_line(), "Game file has the wrong size: data/level.pak");
  play = player.cli({"play"});
  EXPECT_EQ(play.exit_code, 1) << describe(play);
  EXPECT_EQ(play.last_error_line(), "Game file has the wrong size: data/level.pak");
  ProgramRun repair = player.cli({"repair"});
  ASSERT_EQ(repair.exit_code, 0) << describe(repair);
  verify = player.cli({"verify"});
  EXPECT_EQ(verify.exit_code, 0) << describe(verify);
  EXPECT_EQ(player.installed_files(),
            describe_files(tree_contents(publisher.game_folder("1.0.0"))));

  // A new release with a patch from the installed one that plays cleanly: check offers the
  // update, install brings it by the patch alone.
  publisher.release("1.1.0", 2, "0", demo_game, "1.0.0");
  check = player.cli({"check"});
  ASSERT_EQ(check.exit_code, 0) << describe(check);
  EXPECT_TRUE(has_line(check.out, "Offers:      Update")) << check.out;
  install = player.cli({"install"});
  ASSERT_EQ(install.exit_code, 0) << describe(install);
  EXPECT_EQ(requests_for(server, "/downloads/launcher-content/1.1.0/full.pwr"), 0);
  EXPECT_GT(requests_for(server, "/downloads/launcher-content/1.1.0/from-1.0.0.pwr"), 0);
  EXPECT_EQ(player.installed_files(),
            describe_files(tree_contents(publisher.game_folder("1.1.0"))));
  play = player.cli({"play"});
  EXPECT_EQ(play.exit_code, 0) << describe(play);
  EXPECT_TRUE(has_line(play.out, "Brimhold 1.1.0")) << describe(play);
  check = player.cli({"check"});
  EXPECT_TRUE(has_line(check.out, "Offers:      Play")) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, CliEndToEndTest,
                         ::testing::Values(Crossing{Kind::Linux, Kind::Linux},
                                           Crossing{Kind::Windows, Kind::Windows},
                                           Crossing{Kind::Linux, Kind::Windows},
                                           Crossing{Kind::Windows, Kind::Linux}),
                         crossing_name);

}  // namespace
}  // namespace brimhold
