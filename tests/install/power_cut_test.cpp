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

namespace brimhold {
namespace {

using testing::describe_files;
using testing::game_files;
using testing::PowerCutMount;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::PublishedGame;
using testing::read_file;
using testing::RunningProgram;
using testing::TestFile;
using testing::tree_contents;
using testing::write_file;
namespace fs = std::filesystem;

// Cut points per scenario: spread over the whole run, and more in each stage of the pipeline.
// The sanitizer build runs fewer.
constexpr int CUTS_SPREAD = BRIMHOLD_POWER_CUTS_SPREAD;
constexpr int CUTS_PER_STAGE = CUTS_SPREAD >= 20 ? 3 : 1;

struct Version {
  std::string name;
  std::string envelope;
  std::string files;  // described
};

// One operation cut short: where it starts, what it runs, the release it had and the one it
// brings.
struct Scenario {
  const char* name;
  fs::path start;  // a stored tree
  const char* operation;
  std::string old_name;
};

// The stage of the pipeline each changing operation of a complete run belongs to, from the
// operations themselves ("write game/cache/x.part") in their order.
std::vector<std::string> stages_of(const std::vector<std::string>& operations) {
  std::vector<std::string> stages;
  std::string stage = "preparing";
  bool receipt_written = false;
  for (const std::string& operation : operations) {
    const std::string kind = operation.substr(0, operation.find(' '));
    std::string path = operation.substr(operation.find(' ') + 1);
    path = path.starts_with("game/") ? path.substr(5) : "";
    const bool removal = kind == "unlink" || kind == "rmdir";
    if (path.starts_with("cache")) {
      stage = removal ? "cache removal" : "download";
    } else if (path.starts_with("staging/new/") &&
               path.find(".launcher-receipt") != std::string::npos) {
      // Verifying makes no change: it ends with the receipt written into the new tree.
      stage = "verification";
      receipt_written = true;
    } else if (!removal && (path.starts_with("staging/new/") || path.starts_with("staging/work") ||
                            path.starts_with("staging/empty") || path == "butler.log")) {
      stage = "engine apply";
    } else if (path.find("journal.json") != std::string::npos) {
      stage = receipt_written ? "promotion" : "preparing";
    } else if (path.starts_with("staging") || path.starts_with("previous") ||
               path.starts_with("current") || path.find("install.json") != std::string::npos) {
      stage = "promotion";
    } else if (path.find("latest.json") != std::string::npos) {
      stage = receipt_written ? "cache removal" : "preparing";
    }
    stages.push_back(stage);
  }
  return stages;
}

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

class PowerCutFixture {
 public:
  PowerCutFixture() {
    write_file(game.dir / "test-settings.json",
               nlohmann::json{{"release_feed_url", game.settings().release_feed_url},
                              {"publisher_key_hex", game.settings().publisher_key_hex},
                              {"ca_bundle", game.settings().ca_bundle}}
                   .dump());
    // Beside the installation, on the same file system: must never change.
    write_file(empty_start / "outside.txt", "the player's own notes\n");
    write_file(empty_start / "saves/slot1.sav", std::string(5'000, 's'));
    outside_before = outside(empty_start);
  }

  ProgramOptions cli(const std::string& operation) const {
    ProgramOptions options;
    options.program = testing::built_program("tests/cli_under_test");
    options.args = {"--dir", root().string(), operation};
    options.env = {{"HOME", (game.dir / "home").string()},
                   {"XDG_CONFIG_HOME", (game.dir / "home/config").string()},
                   {"XDG_DATA_HOME", (game.dir / "home/data").string()},
                   {"BRIMHOLD_TEST_SETTINGS", (game.dir / "test-settings.json").string()}};
    options.timeout = std::chrono::seconds(120);
    return options;
  }
  ProgramRun run(const std::string& operation) const {
    return testing::run_program(cli(operation));
  }

  fs::path root() const { return mount_point / "game"; }

  Version version(const std::string& name, std::uint64_t sequence,
                  const std::vector<std::string>& patch_from) {
    Version v{name,
              game.publish(name, sequence, game_files(name, static_cast<int>(sequence), 150'000),
                           patch_from),
              ""};
    v.files = describe_files(tree_contents(game.game_folder(name)));
    return v;
  }

  // The store holds `start` again (with the node numbers it had).
  void restore(const fs::path& start) const {
    fs::remove_all(store);
    fs::remove(nodes_of(store));
    fs::copy(start, store, fs::copy_options::recursive);
    if (fs::exists(nodes_of(start))) {
      fs::copy_file(nodes_of(start), nodes_of(store));
    }
  }
  void save(const fs::path& start) const {
    fs::remove_all(start);
    fs::copy(store, start, fs::copy_options::recursive);
    fs::copy_file(nodes_of(store), nodes_of(start), fs::copy_options::overwrite_existing);
  }
  static fs::path nodes_of(const fs::path& stored) {
    return stored.parent_path() / (stored.filename().string() + ".nodes");
  }

  // Which version the tree `installation`/current holds completely: "none" without `current`,
  // "mixed" for anything else.
  std::string installed(const fs::path& installation) const {
    const fs::path current = installation / "current";
    if (!fs::exists(current)) {
      return "none";
    }
    auto files = tree_contents(current);
    std::erase_if(files, [](const TestFile& f) { return f.path == ".launcher-receipt.json"; });
    const fs::path receipt_path = current / ".launcher-receipt.json";
    const std::string receipt = fs::exists(receipt_path) ? read_file(receipt_path) : "";
    for (const Version* v : {&v100, &v110, &damaged}) {
      if (describe_files(files) == v->files && receipt == v->envelope) {
        return v->name;
      }
    }
    return "mixed";
  }

  // Everything on the file system but the installation.
  static std::string outside(const fs::path& top) {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const fs::path relative = entry.path().lexically_relative(top);
      if (*relative.begin() == "game") {
        continue;
      }
      text += relative.string();
      if (entry.is_regular_file()) {
        text += "=" + sha256_hex(read_file(entry.path()));
      }
      text += "\n";
    }
    return text;
  }

  PublishedGame game;
  fs::path store = game.dir / "store";
  fs::path mount_point = game.dir / "mnt";
  fs::path empty_start = game.dir / "starts/empty";
  fs::path installed_start = game.dir / "starts/1.0.0";
  std::string outside_before;
  Version v100;
  Version v110;
  // 1.1.0 with its readme changed since it was installed, when a scenario starts from it.
  Version damaged;
};

// Every path below `top` with its size, for failure messages.
std::string listing(const fs::path& top) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    text += entry.path().lexically_relative(top).string();
    text += entry.is_regular_file() ? " " + std::to_string(entry.file_size()) + "\n" : "/\n";
  }
  return text;
}

// The checks every state a cut leaves must pass, on the installation folder `installation`.
void expect_nothing_trusted_wrongly(const fs::path& installation, const std::string& when) {
  SCOPED_TRACE(when);
  const fs::path marker = installation / INSTALL_MARKER_NAME;
  if (fs::exists(marker)) {
    EXPECT_EQ(read_file(marker), INSTALL_MARKER_TEXT);
  }
  const fs::path cache = installation / "cache";
  if (fs::exists(cache)) {
    for (const auto& entry : fs::directory_iterator(cache)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".verified")) {
        EXPECT_EQ(sha256_hex(read_file(entry.path())) + ".verified", name);
      }
    }
  }
}

struct Tally {
  int runs = 0;
  std::map<std::string, int> recovered;  // by release
  std::map<std::string, int> stages;
  std::vector<std::string> refused;
};

void cut_runs(PowerCutFixture& fixture, const Scenario& scenario, Tally& total) {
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
    EXPECT_EQ(PowerCutFixture::outside(fixture.store), fixture.outside_before);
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
    EXPECT_EQ(PowerCutFixture::outside(fixture.mount_point), fixture.outside_before);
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
  PowerCutFixture fixture;
  fixture.v100 = fixture.version("1.0.0", 1, {});
  // 1.0.0 installed, as the power left it right after the install.
  fixture.restore(fixture.empty_start);
  {
    PowerCutMount mount(fixture.store, fixture.mount_point);
    const ProgramRun install = fixture.run("install");
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    mount.unmount();
  }
  ASSERT_EQ(fixture.installed(fixture.store / "game"), "1.0.0") << listing(fixture.store);
  fixture.save(fixture.installed_start);
  fixture.v110 = fixture.version("1.1.0", 2, {"1.0.0"});

  // 1.1.0 installed, then its readme changed: a repair fetches only that file's frames.
  const fs::path damaged_start = fixture.game.dir / "starts/1.1.0-damaged";
  fixture.restore(fixture.empty_start);
  {
    PowerCutMount mount(fixture.store, fixture.mount_point);
    const ProgramRun install = fixture.run("install");
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    mount.unmount();
  }
  // Changed in the store itself: what the mount has not made durable is gone once unmounted.
  write_file(fixture.store / "game/current/readme.txt", "changed by the player\n");
  auto damaged_files = tree_contents(fixture.store / "game/current");
  std::erase_if(damaged_files,
                [](const TestFile& f) { return f.path == ".launcher-receipt.json"; });
  fixture.damaged = {"1.1.0 damaged", fixture.v110.envelope, describe_files(damaged_files)};
  fixture.save(damaged_start);

  const std::vector<Scenario> scenarios = {
      {"fresh install of 1.1.0", fixture.empty_start, "install", "none"},
      {"patch update 1.0.0 to 1.1.0", fixture.installed_start, "install", "1.0.0"},
      {"repair of 1.0.0 to 1.1.0", fixture.installed_start, "repair", "1.0.0"},
      {"repair of a damaged 1.1.0, fetching its frames", damaged_start, "repair", "1.1.0 damaged"},
  };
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
