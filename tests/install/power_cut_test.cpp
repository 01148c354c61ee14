// Installs, patch updates and repairs by brimhold-cli on a file system whose power is cut after
// a chosen number of changing operations: only what the programs made durable survives. After
// each cut the next operations must find `current` holding one complete release (the old or the
// new), the journal settled, no cached download trusted wrongly, the installation marker whole
// and nothing outside the installation changed, and must then complete the operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "game_trees.hpp"
#include "harness/power_cut_fs/power_cut_mount.hpp"
#include "harness/program_runner.hpp"
#include "published_game.hpp"
#include "storage/installation_layout.hpp"
#include "support/sha256.hpp"
#include "test_disk_fixture.hpp"

namespace brimhold {
namespace {

using testing::describe_files;
using testing::expect_nothing_trusted_wrongly;
using testing::game_files;
using testing::listing;
using testing::PowerCutMount;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::PublishedGame;
using testing::read_file;
using testing::RunningProgram;
using testing::Scenario;
using testing::stages_of;
using testing::TestDiskFixture;
using testing::TestFile;
using testing::tree_contents;
using testing::write_file;
namespace fs = std::filesystem;

// Cut points per scenario: spread over the whole run, and more in each stage of the pipeline.
// The sanitizer build runs fewer.
constexpr int CUTS_SPREAD = BRIMHOLD_POWER_CUTS_SPREAD;
constexpr int CUTS_PER_STAGE = CUTS_SPREAD >= 20 ? 3 : 1;

// Where to cut: `spread` points evenly over the whole run, and `per_stage` more spread over the
// operations of each stage. A cut after n changes meets operation n.
std::map<std::uint64_t, std::string> cut_points(const std::vector<std::string>& stages, int spread,
                                                int per_stage) {
  std::map<std::uint64_t, std::string> points;
  const std::uint64_t changes = stages.size();
  const auto stage_at = [&](std::uint64_t n) { return n < changes ? stages[n] : "done"; };
  for (int i = 0; i < spread; ++i) {
    const std::uint64_t n = changes * static_cast<std::uint64_t>(i) / (spread - 1);
    points.emplace(n, stage_at(n));
  }
  std::map<std::string, std::vector<std::uint64_t>> by_stage;
  for (std::uint64_t n = 0; n < changes; ++n) {
    by_stage[stages[n]].push_back(n);
  }
  for (const auto& [stage, members] : by_stage) {
    for (int i = 0; i < per_stage; ++i) {
      points.emplace(
          members[(members.size() - 1) * static_cast<std::size_t>(i) / std::max(per_stage - 1, 1)],
          stage);
    }
  }
  return points;
}

struct Tally {
  int runs = 0;
  std::map<std::string, int> recovered;  // by release
  std::map<std::string, int> stages;
  std::vector<std::string> refused;
};

void cut_runs(TestDiskFixture& fixture, const Scenario& scenario, Tally& total) {
  // A complete run counts the changing operations to spread the cuts over.
  fixture.restore(scenario.start);
  std::vector<std::string> operations;
  {
    PowerCutMount mount(fixture.store, fixture.mount_point, std::nullopt, true);
    const ProgramRun complete = fixture.run(scenario.operation);
    ASSERT_EQ(complete.exit_code, 0) << complete.out << complete.err;
    operations = mount.unmount().operations;
  }
  const std::uint64_t changes = operations.size();
  // A cut right after the end keeps the whole new release.
  EXPECT_EQ(fixture.installed(fixture.store / "game"), "1.1.0") << scenario.name << "\n"
                                                                << listing(fixture.store);

  Tally tally;
  for (const auto& [point, stage] :
       cut_points(stages_of(operations), CUTS_SPREAD, CUTS_PER_STAGE)) {
    SCOPED_TRACE(std::string(scenario.name) + ", power cut after " + std::to_string(point) +
                 " of " + std::to_string(changes) + " changes");
    fixture.restore(scenario.start);
    std::string output;
    std::string cut;
    {
      PowerCutMount mount(fixture.store, fixture.mount_point, point);
      RunningProgram child(fixture.cli(scenario.operation));
      mount.wait_until_frozen(child);
      output = child.stop(SIGKILL).out;
      cut = mount.cut_operation();
      // The power cut ends the update engine too, which runs in a session of its own.
      testing::kill_processes_naming(fixture.root());
      mount.unmount();
    }
    SCOPED_TRACE("the cut met: " + cut);
    const fs::path left = fixture.store / "game";
    expect_nothing_trusted_wrongly(left, "after the cut");
    EXPECT_EQ(TestDiskFixture::outside(fixture.store), fixture.outside_before);
    ++tally.stages[stage];
    ++tally.runs;

    PowerCutMount mount(fixture.store, fixture.mount_point);
    // The next operation of any kind starts by recovering: a release check.
    const ProgramRun check = fixture.run("check");
    if (check.exit_code != 0) {
      tally.refused.push_back("check after cut " + std::to_string(point) + ": " +
                              check.last_error_line());
    }
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const std::string holds = fixture.installed(fixture.root());
    EXPECT_TRUE(holds == scenario.old_name || holds == "1.1.0") << holds;
    ++tally.recovered[holds];
    const fs::path journal = fixture.root() / "journal.json";
    EXPECT_TRUE(!fs::exists(journal) ||
                read_file(journal).find("\"promoting\":false") != std::string::npos);
    expect_nothing_trusted_wrongly(fixture.root(), "after the recovery");

    // The operation run again completes.
    const ProgramRun again = fixture.run(scenario.operation);
    if (again.exit_code != 0) {
      tally.refused.push_back(std::string(scenario.operation) + " after cut " +
                              std::to_string(point) + ": " + again.last_error_line());
    }
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(fixture.installed(fixture.root()), "1.1.0");
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(fixture.root() / "staging"));
    if (again.out.find("Ready to play") != std::string::npos) {
      EXPECT_FALSE(fs::exists(fixture.root() / "cache"));
    }
    expect_nothing_trusted_wrongly(fixture.root(), "after the next operation");
    EXPECT_EQ(TestDiskFixture::outside(fixture.mount_point), fixture.outside_before);
    mount.unmount();
    // And a cut right after it keeps that release.
    EXPECT_EQ(fixture.installed(fixture.store / "game"), "1.1.0") << listing(fixture.store);
  }

  std::string stages;
  for (const auto& [stage, count] : tally.stages) {
    stages += " " + stage + ": " + std::to_string(count) + ";";
  }
  std::printf(
      "[ power cut ] %s: %d cuts over %llu changes; recovered to %s: %d, to 1.1.0: %d; "
      "refused: %zu; stages:%s\n",
      scenario.name, tally.runs, static_cast<unsigned long long>(changes),
      scenario.old_name.c_str(), tally.recovered[scenario.old_name], tally.recovered["1.1.0"],
      tally.refused.size(), stages.c_str());
  for (const std::string& refusal : tally.refused) {
    std::printf("[ refused   ] %s\n", refusal.c_str());
  }
  total.runs += tally.runs;
  for (const auto& [name, count] : tally.recovered) {
    total.recovered[name == scenario.old_name ? "old" : name == "1.1.0" ? "new" : name] += count;
  }
}

TEST(PowerCutTest, InstallsUpdatesAndRepairsSurvivePowerCutsAtEveryStage) {
  if (!testing::fuse_device_present()) {
    GTEST_SKIP() << "no /dev/fuse on this machine";
  }
  TestDiskFixture fixture;
  fixture.publish_and_install_first();
  if (::testing::Test::HasFatalFailure()) {
    return;
  }

  std::vector<Scenario> scenarios = fixture.scenarios();
  scenarios.push_back(fixture.damaged_repair());
  Tally total;
  for (const Scenario& scenario : scenarios) {
    cut_runs(fixture, scenario, total);
  }
  std::printf("[ power cut ] all: %d cuts; recovered to the old release: %d, to the new: %d\n",
              total.runs, total.recovered["old"], total.recovered["new"]);
  EXPECT_GE(total.runs, 4 * CUTS_SPREAD);
  EXPECT_GT(total.recovered["old"], 0);
  EXPECT_GT(total.recovered["new"], 0);
}

}  // namespace
}  // namespace brimhold
