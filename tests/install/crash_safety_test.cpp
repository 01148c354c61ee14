// Installs and updates run in a child process that is killed with SIGKILL at many different
// moments; after each kill the next operation must find `current` holding one complete, verified
// release (the old one or the new one, never a mix), the journal settled, and nothing outside
// the installation folder changed. The same runs are made with this build's programs and with
// the Windows build's under Wine (a SIGKILL of a Windows program there ends it as abruptly as
// TerminateProcess), against the same nginx on Linux.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game_trees.hpp"
#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "harness/tested_programs.hpp"
#include "published_game.hpp"

namespace brimhold {
namespace {

using namespace std::chrono_literals;
using testing::describe_files;
using testing::game_files;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::PublishedGame;
using testing::read_file;
using testing::RunningProgram;
using testing::TestedPrograms;
using testing::TestFile;
using testing::tree_contents;
using testing::write_file;
namespace fs = std::filesystem;

// One version the installation may hold.
struct Version {
  std::string name;
  std::string envelope;
  std::string files;  // described
};

// Where a run is killed: after the n-th progress line (0: right at the start), then after a
// delay; or once a path inside the installation exists.
struct Moment {
  int line = 0;
  std::chrono::milliseconds delay{0};
  std::string path;

  std::string text() const {
    if (!path.empty()) {
      return "once " + path + " exists";
    }
    return "line " + std::to_string(line) + " + " + std::to_string(delay.count()) + " ms";
  }
};

class CrashFixture {
 public:
  explicit CrashFixture(const TestedPrograms& tested)
      : programs(tested), home(tested.game_folders()), root(home / "game") {
    game.publish("1.0.0", 1, game_files("1.0.0", 1, 150'000));
    v100 = version("1.0.0", game.content / "downloads/launcher-feed.json");
    game.publish("1.1.0", 2, game_files("1.1.0", 2, 150'000), {"1.0.0"});
    v110 = version("1.1.0", game.content / "downloads/launcher-feed.json");
    outside_before = outside();
  }

  // The driver running `operation` on the installation with `envelope`.
  ProgramOptions driver(const std::string& operation, const Version& target) const {
    ProgramOptions options = programs.options(
        "tests/install_driver",
        {operation, programs.native(root), game.settings().release_feed_url,
         game.settings().publisher_key_hex, programs.native(game.settings().ca_bundle),
         programs.native(envelope_file(target))});
    options.env.emplace_back("BRIMHOLD_TEST_LAUNCHER",
                             programs.native(programs.file("bin/brimhold-cli")));
    options.timeout = 120s;
    return options;
  }

  ProgramRun run(const std::string& operation, const Version& target) const {
    return programs.with_plain_lines(testing::run_program(driver(operation, target)));
  }

  // The installation as `start` leaves it: copied from a folder prepared once.
  void restore(const fs::path& start) {
    fs::remove_all(root);
    if (fs::exists(start)) {
      fs::copy(start, root, fs::copy_options::recursive);
    }
  }

  // Which version `current` holds completely, "none" when there is no `current`, "mixed" else.
  std::string installed() const {
    const fs::path current = root / "current";
    if (!fs::exists(current)) {
      return "none";
    }
    auto files = tree_contents(current);
    std::erase_if(files, [](const TestFile& f) { return f.path == ".launcher-receipt.json"; });
    const std::string receipt = fs::exists(current / ".launcher-receipt.json")
                                    ? read_file(current / ".launcher-receipt.json")
                                    : "";
    for (const Version* v : {&v100, &v110, &damaged}) {
      if (describe_files(files) == v->files && receipt == v->envelope) {
        return v->name;
      }
    }
    return "mixed";
  }

  // The journal is absent, or records an update still being staged.
  bool journal_settled() const {
    const fs::path journal = root / "journal.json";
    return !fs::exists(journal) ||
           read_file(journal).find("\"promoting\":false") != std::string::npos;
  }

  // Everything in the test folder but the installation: the publisher's files, the game
  // folders and the content tree.
  std::string outside() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(game.dir.path())) {
      const fs::path relative = entry.path().lexically_relative(game.dir.path());
      if (*relative.begin() == "game" || *relative.begin() == "starts") {
        continue;
      }
      text += relative.string();
      if (entry.is_regular_file()) {
        text += "=" + std::to_string(std::hash<std::string>{}(read_file(entry.path())));
      }
      text += "\n";
    }
    return text;
  }

  const TestedPrograms& programs;
  // The installation, where the programs' system keeps game folders (see game_folders()).
  testing::TempDir home;
  fs::path root;
  PublishedGame game;
  Version v100;
  Version v110;
  // 1.0.0 with its readme changed since it was installed, when a scenario starts from it.
  Version damaged;
  std::string outside_before;

 private:
  Version version(const std::string& name, const fs::path& feed) {
    Version v{name, read_file(feed), describe_files(tree_contents(game.game_folder(name)))};
    write_file(envelope_file(v), v.envelope);
    return v;
  }
  fs::path envelope_file(const Version& v) const {
    return game.dir / ("starts/" + v.name + ".envelope");
  }
};

// The moments of one scenario: after every `stride`-th progress line of a complete run, spread
// over the promotion after "Finishing installation" by small delays, and once each file of the
// promotion appears.
std::vector<Moment> moments_for(const std::vector<std::string>& lines, int stride) {
  std::vector<Moment> moments;
  int finishing = 0;
  for (int n = 0; n < static_cast<int>(lines.size()); ++n) {
    if (n % stride == 0) {
      moments.push_back({n, std::chrono::milliseconds(n % 3), ""});
    }
    if (lines[n].find("Finishing installation") != std::string::npos) {
      finishing = n + 1;
    }
  }
  for (int delay = 0; delay < 12; delay += stride) {
    moments.push_back({finishing, std::chrono::milliseconds(delay / 2), ""});
  }
  for (const char* path : {"journal.json", "cache", "staging/work", "staging/new",
                           "staging/new/.launcher-receipt.json", "previous", "install.json"}) {
    moments.push_back({0, 0ms, path});
  }
  return moments;
}

struct Tally {
  int runs = 0;
  int to_old = 0;
  int to_new = 0;
  int finished_before_kill = 0;
};

// Runs `operation` from the start state `start` towards `target`, killing it at every moment.
Tally crash_runs(CrashFixture& fixture, const fs::path& start, const std::string& operation,
                 const Version& target, const std::string& old_name) {
  fixture.restore(start);
  ProgramRun reference = fixture.run(operation, target);
  EXPECT_EQ(reference.exit_code, 0) << reference.out << reference.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = reference.out.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(reference.out.substr(at, end - at));
  }

  Tally tally;
  // Each run of a Windows program under Wine costs Wine's start as well: every third line does
  // there, so that the kills stay within the suite's time.
  const int stride = fixture.programs.kind() == TestedPrograms::Kind::Windows ? 3 : 1;
  const std::vector<Moment> moments = moments_for(lines, stride);
  for (std::size_t i = 0; i < moments.size(); ++i) {
    const Moment& moment = moments[i];
    SCOPED_TRACE(operation + " to " + target.name + ", killed at " + moment.text());
    fixture.restore(start);
    ProgramOptions options = fixture.driver(operation, target);
    options.hold_output = true;
    {
      RunningProgram child(options);
      if (!moment.path.empty()) {
        child.wait_for_file(fixture.root / moment.path, 30s);
      } else if (moment.line > 0) {
        child.wait_for_output("P" + std::to_string(moment.line) + " ", 30s);
      }
      if (moment.delay.count() > 0) {
        std::this_thread::sleep_for(moment.delay);
      }
      ProgramRun killed = child.stop(SIGKILL);
      tally.finished_before_kill += killed.signal == 0 ? 1 : 0;
      // A crash of the whole machine also ends the update engine, in its own session.
      fixture.programs.kill_processes_naming(fixture.root);
    }
    ++tally.runs;

    // The next operation: any locked operation starts with recovery.
    ProgramRun recovered = fixture.run("recover", target);
    EXPECT_EQ(recovered.exit_code, 0) << recovered.out << recovered.err;
    if (recovered.exit_code != 0) {
      return tally;
    }
    const std::string holds = fixture.installed();
    EXPECT_TRUE(holds == old_name || holds == target.name) << holds;
    tally.to_old += holds == old_name ? 1 : 0;
    tally.to_new += holds == target.name ? 1 : 0;
    EXPECT_TRUE(fixture.journal_settled());
    EXPECT_EQ(fixture.outside(), fixture.outside_before);

    // Every few runs the interrupted operation is run again to its end: it resumes and
    // completes.
    if (i % 4 == 0) {
      ProgramRun again = fixture.run(operation, target);
      EXPECT_EQ(again.exit_code, 0)
          << again.out << again.err
          << (fs::exists(fixture.root / "butler.log") ? read_file(fixture.root / "butler.log")
                                                      : "");
      EXPECT_EQ(fixture.installed(), target.name);
      EXPECT_FALSE(fs::exists(fixture.root / "journal.json"));
      EXPECT_FALSE(fs::exists(fixture.root / "staging"));
      // A run that finds the game already up to date leaves the cache of a run killed after
      // its promotion as it is; one that installed clears it.
      if (again.out.find("Ready to play") != std::string::npos) {
        EXPECT_FALSE(fs::exists(fixture.root / "cache"));
      }
    }
  }
  std::printf(
      "[ crashes  ] %s: %s to %s: %d runs, %d lines; recovered to %s: %d, to %s: %d; "
      "finished before the kill: %d\n",
      fixture.programs.name().c_str(), operation.c_str(), target.name.c_str(), tally.runs,
      static_cast<int>(lines.size()), old_name.c_str(), tally.to_old, target.name.c_str(),
      tally.to_new, tally.finished_before_kill);
  return tally;
}

class CrashSafetyTest : public ::testing::TestWithParam<TestedPrograms::Kind> {};

TEST_P(CrashSafetyTest, KilledInstallsAndUpdatesRecoverToTheOldOrTheNewRelease) {
  std::string missing;
  const auto programs = testing::tested_programs(GetParam(), missing);
  if (!programs) {
    GTEST_SKIP() << "No Windows programs to run: " << missing;
  }
  CrashFixture fixture(*programs);
  const fs::path empty = fixture.game.dir / "starts/empty";
  const fs::path installed_100 = fixture.game.dir / "starts/1.0.0";
  fixture.restore(empty);
  ASSERT_EQ(fixture.run("install", fixture.v100).exit_code, 0);
  fs::copy(fixture.root, installed_100, fs::copy_options::recursive);

  const Tally fresh = crash_runs(fixture, empty, "install", fixture.v100, "none");
  const Tally update = crash_runs(fixture, installed_100, "install", fixture.v110, "1.0.0");
  const Tally repair = crash_runs(fixture, installed_100, "repair", fixture.v100, "1.0.0");
  // A repair that fetches only the damaged file's frames and keeps the others.
  const fs::path damaged_100 = fixture.game.dir / "starts/1.0.0-damaged";
  fs::copy(installed_100, damaged_100, fs::copy_options::recursive);
  write_file(damaged_100 / "current/readme.txt", "changed by the player\n");
  auto damaged_files = tree_contents(damaged_100 / "current");
  std::erase_if(damaged_files,
                [](const TestFile& f) { return f.path == ".launcher-receipt.json"; });
  fixture.damaged = {"1.0.0 damaged", fixture.v100.envelope, describe_files(damaged_files)};
  const Tally partial = crash_runs(fixture, damaged_100, "repair", fixture.v100, "1.0.0 damaged");
  EXPECT_GT(partial.to_old, 0);
  EXPECT_GT(partial.to_new, 0);
  EXPECT_GE(fresh.runs + update.runs + repair.runs,
            programs->kind() == TestedPrograms::Kind::Windows ? 30 : 100);
  EXPECT_GT(update.to_old, 0);
  EXPECT_GT(update.to_new, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, CrashSafetyTest,
                         ::testing::Values(TestedPrograms::Kind::Linux,
                                           TestedPrograms::Kind::Windows),
                         [](const auto& programs) {
                           return programs.param == TestedPrograms::Kind::Linux ? "Linux"
                                                                                : "Windows";
                         });

}  // namespace
}  // namespace brimhold
